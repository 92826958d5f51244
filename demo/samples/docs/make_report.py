#!/usr/bin/env python3
"""Writes report.docx, the sample document of qx_extract: a minimal Word
document of three paragraphs, made with zipfile alone.

usage: make_report.py [out.docx]"""
import sys
import zipfile

PARAGRAPHS = ['Quarterly report', 'Sales grew in every region.', 'Confidential: do not forward.']

W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
PKG = 'http://schemas.openxmlformats.org/package/2006'
TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="%s/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/word/document.xml" ContentType="application/'
         'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>') % PKG
RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="word/document.xml"/></Relationships>') % PKG


def document():
    body = ''.join('<w:p w:rsidR="00A1"><w:r><w:t>%s</w:t></w:r></w:p>' % p for p in PARAGRAPHS)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:document xmlns:w="%s"><w:body>%s</w:body></w:document>') % (W, body)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'report.docx'
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        # Fixed stamps: the committed file is reproducible.
        for name, text in (('[Content_Types].xml', TYPES), ('_rels/.rels', RELS), ('word/document.xml', document())):
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), text, zipfile.ZIP_DEFLATED)


if __name__ == '__main__':
    main()
