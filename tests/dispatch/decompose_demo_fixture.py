# Writes nested.zip (a.txt, and inner.zip holding c.txt with "needle") into
# the folder given, for the decompose.demo test.
import io
import os
import sys
import zipfile

folder = sys.argv[1]
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w") as z:
    z.writestr("c.txt", "a needle in the inner text\n")
with zipfile.ZipFile(os.path.join(folder, "nested.zip"), "w") as z:
    z.writestr("a.txt", "nothing to see\n")
    z.writestr("inner.zip", inner.getvalue())
