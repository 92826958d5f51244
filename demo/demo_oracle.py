#!/usr/bin/env python3
"""demo_oracle.py QX_DEMO SAMPLE KEYWORD...: splits SAMPLE with python3's
email package and checks the demo against it: the same leaf parts with the
same decoded bytes (by md5sum), and each body content event at an offset and
length that grep -obi finds in the body as UTF-8 (iconv converts the
ISO-2022-JP one)."""
import email
import os
import re
import subprocess
import sys
import tempfile

EVENT = re.compile(r'^event (\d+) (\d+) (\S+) "(.*)" (\d+) (\d+)$')


def md5sum(path):
    return subprocess.run(["md5sum", path], check=True, capture_output=True, text=True).stdout.split()[0]


def grep_hits(path, keyword):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    run = subprocess.run(["grep", "-obi", "--", keyword, path], capture_output=True, env=env)
    if run.returncode not in (0, 1):
        raise SystemExit("grep failed: " + run.stderr.decode(errors="replace"))
    hits = set()
    for line in run.stdout.splitlines():
        offset, _, match = line.partition(b":")
        hits.add((int(offset), len(match)))
    return hits


def main():
    demo, sample, keywords = sys.argv[1], sys.argv[2], sys.argv[3:]
    args = [demo]
    for k in keywords:
        args += ["--keyword", k]
    run = subprocess.run(args + [sample], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("qx_demo exited with %d: %s" % (run.returncode, run.stderr))
    parts, digests, events = {}, {}, set()
    for line in run.stdout.splitlines():
        fields = line.split()
        if fields[0] == "part":
            parts[int(fields[1])] = (fields[2], int(fields[3]))
        elif fields[0] == "digest":
            digests[int(fields[1])] = fields[2]
        elif fields[0] == "event":
            m = EVENT.match(line)
            if not m:
                raise SystemExit("unreadable event line: " + line)
            if m.group(3) == "MAILBODY:CONTENT":
                events.add((int(m.group(5)), int(m.group(6))))

    with open(sample, "rb") as f:
        message = email.message_from_binary_file(f)
    leaves = [p for p in message.walk() if not p.is_multipart()]
    body = None
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        expected_parts = {}
        for i, leaf in enumerate(leaves):
            data = leaf.get_payload(decode=True) or b""
            attached = (leaf.get("Content-Disposition") or "").strip().lower().startswith("attachment")
            kind = "attachment"
            if body is None and leaf.get_content_type() == "text/plain" and not attached:
                body, kind = (leaf, data), "body"
            expected_parts[i] = (kind, len(data))
            path = os.path.join(scratch, "leaf%d" % i)
            with open(path, "wb") as out:
                out.write(data)
            if digests.get(i) != md5sum(path):
                failures.append("leaf %d: md5 %s, python's %s" % (i, digests.get(i), md5sum(path)))
        if parts != expected_parts:
            failures.append("leaf parts %s, python's %s" % (parts, expected_parts))

        hits = set()
        if body is not None:
            leaf, data = body
            path = os.path.join(scratch, "body")
            with open(path, "wb") as out:
                out.write(data)
            charset = (leaf.get_content_charset() or "us-ascii").lower()
            if charset == "iso-2022-jp":
                converted = subprocess.run(["iconv", "-f", "ISO-2022-JP", "-t", "UTF-8", path],
                                           check=True, capture_output=True).stdout
                with open(path, "wb") as out:
                    out.write(converted)
            for k in keywords:
                hits |= grep_hits(path, k)
        if events != hits:
            failures.append("body events at %s, grep -obi finds %s" % (sorted(events), sorted(hits)))
    if failures:
        raise SystemExit("\n".join(failures))


if __name__ == "__main__":
    main()
