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


def main():
    for name, data in SAMPLES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
