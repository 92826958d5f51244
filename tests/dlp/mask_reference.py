# Reference masking by character slicing. Each input line:
#   text-hex mode edge keep symbol-hex   (hex fields prefixed with "x")
# Each output line: original-hex masked-hex (prefixed with "x").
import sys

for line in sys.stdin:
    th, mode, e, k, sh = line.split()
    mode, e, k = int(mode), int(e), int(k)
    t = bytes.fromhex(th[1:]).split(b"\0")[0]
    try:
        s = t.decode("utf-8")
    except UnicodeDecodeError as err:  # only a cut last character
        s = t[: err.start].decode("utf-8")
    n = len(s)
    first = bytes.fromhex(sh[1:]).decode("utf-8")[0]
    width = len(first.encode("utf-8"))
    if mode not in (0, 1) or width == 2:
        masked = ""
    else:
        c = first if width == 1 else "*"
        if mode == 0:
            masked = c * min(e, n) + s[min(e, n):min(e + k, n)] + c * max(n - e - k, 0)
        else:
            masked = c * max(n - e - k, 0) + s[max(n - e - k, 0):max(n - e, 0)] + c * min(e, n)
    print("x" + s.encode("utf-8").hex(), "x" + masked.encode("utf-8").hex())
