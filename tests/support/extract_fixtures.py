"""Inputs of the text-extraction tests, written into the folder argv[1]:
one.pdf (one page, a plain content stream), u16.txt (UTF-16LE with a
byte-order mark), a.zip (x.txt, notes.log, d/e.txt and b.zip holding
c.txt), names.zip (a member whose name and text need escaping, and a Word
document), bom.txt (text after a UTF-8 byte-order mark)."""
import io
import os
import subprocess
import sys
import zipfile

d = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
report = os.path.join(d, 'report.docx')
subprocess.check_call([sys.executable, os.path.join(here, '..', '..', 'demo', 'samples', 'docs', 'make_report.py'), report])


def pdf(path, text):
    content = ('BT /F1 12 Tf 72 720 Td (%s) Tj ET' % text).encode()
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
            b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream',
            b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
    out, at = b'%PDF-1.4\n', []
    for n, o in enumerate(objs, 1):
        at.append(len(out))
        out += b'%d 0 obj\n' % n + o + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1) + b''.join(b'%010d 00000 n \n' % a for a in at)
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
    open(path, 'wb').write(out)


def zipped(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w') as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


pdf(os.path.join(d, 'one.pdf'), 'Totals   for  the year')
open(os.path.join(d, 'u16.txt'), 'wb').write(b'\xff\xfe' + 'h\u00e9llo \u65e5\u672c text\n'.encode('utf-16-le'))
open(os.path.join(d, 'bom.txt'), 'wb').write(b'\xef\xbb\xbfafter the mark\n')
open(os.path.join(d, 'a.zip'), 'wb').write(zipped([
    ('x.txt', 'ex text\n'), ('notes.log', 'log line\n'), ('d/e.txt', 'deep e\n'),
    ('b.zip', zipped([('c.txt', 'see text\n')]))]))
open(os.path.join(d, 'names.zip'), 'wb').write(zipped([
    ('a&b"<c>.txt', b'</File>\x01 end\n'), ('report.docx', open(report, 'rb').read())]))
