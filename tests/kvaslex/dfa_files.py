#!/usr/bin/env python3
"""Independent reader of the automaton's cache files, for the files test.

  dfa_files.py table PATH  -> the counts and a few entries of a table file
  dfa_files.py meta PATH   -> "ok" when the nine fields are the file's mtime
"""
import calendar
import os
import struct
import sys
import time


def table(path):
    data = open(path, "rb").read()
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from(fmt, data, pos)
        pos += struct.calcsize(fmt)
        return values

    total_states = take("<I")[0]
    counts = []
    arrays = []
    for width in (4, 4, 4, 4, 4, 4, 4, 8):
        n = take("<I")[0]
        counts.append(n)
        if width == 4:
            arrays.append(take("<%di" % n) if n else ())
        else:
            pairs = take("<%dI" % (2 * n)) if n else ()
            arrays.append(tuple(zip(pairs[0::2], pairs[1::2])))
    rule_count, jam_base = take("<II")
    if pos != len(data):
        return "trailing bytes"
    if len(data) != 44 + 4 * sum(counts[:7]) + 8 * counts[7]:
        return "size formula"
    accept, ec, meta, base, default, nxt, chk, rule_info = arrays
    fields = [total_states] + counts + [rule_count, jam_base,
                                        accept[3], ec[ord("a")], ec[0],
                                        rule_info[4][0], rule_info[4][1], chk[jam_base]]
    return " ".join(str(v) for v in fields)


def meta(path):
    data = open(path, "rb").read()
    if len(data) != 36:
        return "length %d" % len(data)
    sec, mins, hour, mday, mon, year, wday, yday, dst = struct.unpack("<9i", data)
    written = calendar.timegm((year + 1900, mon + 1, mday, hour, mins, sec, 0, 0, 0))
    mtime = os.stat(path).st_mtime
    if abs(written - mtime) > 1.0:
        return "time %d, mtime %f" % (written, mtime)
    g = time.gmtime(written)
    if wday != (g.tm_wday + 1) % 7 or yday != g.tm_yday - 1 or dst != 0:
        return "weekday %d, day of year %d, dst %d" % (wday, yday, dst)
    return "ok"


if __name__ == "__main__":
    print({"table": table, "meta": meta}[sys.argv[1]](sys.argv[2]))
