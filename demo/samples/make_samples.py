#!/usr/bin/env python3
"""Writes the demo's sample messages next to this script. The bytes are
spelt out here so that a run always writes the same files."""
import base64
import os

HERE = os.path.dirname(os.path.abspath(__file__))

SAMPLES = {}

SAMPLES["ascii_subject.eml"] = (
    "From: Ann Example <ann@example.com>\n"
    "To: Bob Example <bob@example.com>\n"
    "Subject: Quarterly figures, confidential\n"
    "Date: Mon, 4 Jan 2027 09:00:00 +0000\n"
    "Message-ID: <ascii-subject@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n"
    "Bob,\n"
    "\n"
    "the figures below are confidential until the board has seen them.\n"
    "Revenue grew by four per cent.\n"
    "\n"
    "Ann\n"
).encode("ascii")

# "confidential" is cut by a soft line break; the text around it is UTF-8.
SAMPLES["qp_soft_break.eml"] = (
    "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.de>\n"
    "To: team@example.de\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=\n"
    "Date: Tue, 5 Jan 2027 10:30:00 +0100\n"
    "Message-ID: <qp-soft-break@example.de>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=\"utf-8\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Liebe Kolleginnen und Kollegen, die Zahlen f=C3=BCr M=C3=BCnchen sind confi=\n"
    "dential und bleiben im Haus.\n"
    "Sch=C3=B6ne Gr=C3=BC=C3=9Fe\n"
    "J=C3=BCrgen\n"
).encode("ascii")

# A Japanese body with the keyword 機密 ("confidential"), base64 of ISO-2022-JP.
_jp_text = "各位\n\nこの資料は機密です。社外に出さないでください。\n\n山田\n"
_jp_body = base64.encodebytes(_jp_text.encode("iso2022_jp")).decode("ascii")
_jp_subject = base64.b64encode("機密資料の件".encode("iso2022_jp")).decode("ascii")
SAMPLES["iso2022jp_base64.eml"] = (
    "From: yamada@example.jp\n"
    "To: staff@example.jp\n"
    "Subject: =?ISO-2022-JP?B?" + _jp_subject + "?=\n"
    "Date: Wed, 6 Jan 2027 11:00:00 +0900\n"
    "Message-ID: <iso2022jp-base64@example.jp>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=ISO-2022-JP\n"
    "Content-Transfer-Encoding: base64\n"
    "\n" + _jp_body
).encode("ascii")

SAMPLES["alternative.eml"] = (
    "From: news@example.org\n"
    "To: reader@example.org\n"
    "Cc: archive@example.org\n"
    "Subject: Monthly letter\n"
    "Date: Thu, 7 Jan 2027 12:00:00 +0000\n"
    "Message-ID: <alternative@example.org>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"=-alt-boundary\"\n"
    "\n"
    "This is a message in two forms.\n"
    "\n"
    "--=-alt-boundary\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Plain form: the plan stays confidential for now.\n"
    "--=-alt-boundary\n"
    "Content-Type: text/html; charset=us-ascii\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "<html><body><p>HTML form: the plan stays <b>confidential</b> for now.</p=\n"
    "></body></html>\n"
    "--=-alt-boundary--\n"
).encode("ascii")

SAMPLES["nothing.eml"] = (
    "From: carol@example.net\n"
    "To: dave@example.net\n"
    "Subject: Lunch on Friday\n"
    "Date: Fri, 8 Jan 2027 13:00:00 +0000\n"
    "Message-ID: <nothing@example.net>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Dave, shall we meet at noon at the usual place?\n"
    "Carol\n"
).encode("ascii")


# ---- Attachments -----------------------------------------------------------
# Archives are written here byte for byte: stored members, a fixed time, and
# for the enciphered one a fixed encryption header, so that every run writes
# the same files.

_TIME = (2027, 1, 11, 9, 0, 0)


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC = _crc_table()


class _ZipCrypto:
    """The traditional PKWARE cipher of a password-protected zip member."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self._update(b)

    def _crc(self, c, b):
        return (c >> 8) ^ _CRC[(c ^ b) & 0xFF]

    def _update(self, b):
        k = self.keys
        k[0] = self._crc(k[0], b)
        k[1] = (k[1] + (k[0] & 0xFF)) & 0xFFFFFFFF
        k[1] = (k[1] * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self._crc(k[2], (k[1] >> 24) & 0xFF)

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self._update(b)
        return bytes(out)


def _zip(members, password=None):
    """A zip of stored members; with a password each one is enciphered."""
    import struct
    import zlib
    dos_time = (_TIME[3] << 11) | (_TIME[4] << 5) | (_TIME[5] // 2)
    dos_date = ((_TIME[0] - 1980) << 9) | (_TIME[1] << 5) | _TIME[2]
    local, central = bytearray(), bytearray()
    for name, data in members:
        name_bytes = name.encode("utf-8")
        crc = zlib.crc32(data) & 0xFFFFFFFF
        flags = 0x800
        stored = data
        if password is not None:
            flags |= 1
            cipher = _ZipCrypto(password)
            header = bytes(range(11)) + bytes([crc >> 24])
            stored = cipher.encrypt(header) + cipher.encrypt(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, dos_time, dos_date, crc, len(stored),
                             len(data), len(name_bytes), 0) + name_bytes + stored
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 0, dos_time, dos_date, crc,
                               len(stored), len(data), len(name_bytes), 0, 0, 0, 0, 0, offset) + name_bytes
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(local), 0)
    return bytes(local + central + end)


def _docx(text, embeddings=()):
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                "<w:body><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:body></w:document>")
    types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/word/document.xml" ContentType="application/'
             'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    members = [("[Content_Types].xml", types.encode("utf-8")), ("word/document.xml", document.encode("utf-8"))]
    members += [("word/embeddings/" + name, data) for name, data in embeddings]
    return _zip(members)


def _with_attachment(subject, message_id, text, name, content_type, data):
    encoded = base64.encodebytes(data).decode("ascii")
    return (
        "From: files@example.com\n"
        "To: team@example.com\n"
        "Subject: " + subject + "\n"
        "Date: Mon, 11 Jan 2027 09:00:00 +0000\n"
        "Message-ID: <" + message_id + "@example.com>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"=-mixed\"\n"
        "\n"
        "--=-mixed\n"
        "Content-Type: text/plain; charset=us-ascii\n"
        "\n" + text + "\n"
        "--=-mixed\n"
        "Content-Type: " + content_type + "; name=\"" + name + "\"\n"
        "Content-Disposition: attachment; filename=\"" + name + "\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n" + encoded +
        "--=-mixed--\n"
    ).encode("utf-8")


_inner_zip = _zip([("c.txt", "Inner figures: confidential.\n".encode("utf-8"))])
SAMPLES["zip_in_zip.eml"] = _with_attachment(
    "Report", "zip-in-zip", "The report is attached.", "report.zip", "application/zip",
    _zip([("readme.txt", b"Nothing to see here.\n"), ("inner.zip", _inner_zip)]))

SAMPLES["docx.eml"] = _with_attachment(
    "Plan", "docx", "The plan is attached.", "plan.docx",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    _docx("The plan stays confidential."))

SAMPLES["docx_with_zip.eml"] = _with_attachment(
    "Deck", "docx-with-zip", "The deck is attached.", "deck.docx",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    _docx("Slides for Monday.", [("notes.zip", _zip([("notes.txt", "社外秘ではなく機密です。\n".encode("utf-8"))]))]))

SAMPLES["encrypted_zip.eml"] = _with_attachment(
    "Locked", "encrypted-zip", "The archive is locked.", "locked.zip", "application/zip",
    _zip([("secret.txt", b"confidential\n")], password=b"secret"))

# A body with a base64 part written into its text: the part holds one
# keyword, the body's own text the other.
_x_txt = base64.encodebytes("The part is confidential.\n".encode("utf-8")).decode("ascii")
SAMPLES["embedded_base64.eml"] = (
    "From: forwarder@example.com\n"
    "To: team@example.com\n"
    "Subject: Forwarded text\n"
    "Date: Tue, 12 Jan 2027 09:00:00 +0000\n"
    "Message-ID: <embedded-base64@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "この転送は機密です。\n"
    "--=-inner\n"
    "Content-Type: text/plain; name=\"x.txt\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n" + _x_txt +
    "--=-inner--\n"
).encode("utf-8")


# The virus-scan stand-in's pattern: with it loaded the embedded objects of
# documents are offered too.
PATTERN = {"pattern/zqstub.ptn": b"ZQSTUB-PATTERN 1\n"}


def main():
    for name, data in list(SAMPLES.items()) + list(PATTERN.items()):
        path = os.path.join(HERE, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
