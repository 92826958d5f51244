#!/usr/bin/env python3
"""split_mail.py FILE...: each message split by python3's email package, as
a host hands it to the library: the first text/plain leaf not marked as an
attachment is the body, every other leaf an attachment; each with its
decoded bytes and its header fields ("name TAB value") with the parameters
of Content-Type and Content-Disposition ("key TAB value ..."). The body also
gets the message's Subject, From, To and Cc. Texts are hex, "-" when empty:

  message <file name> <file size> <attachment count>
  part <body|attachment> <bytes>
  field <field> <parameters>
"""
import email
import os
import sys


def hexed(data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return data.hex() if data else "-"


def params_text(leaf, header):
    if header not in leaf:
        return ""
    params = leaf.get_params(header=header, unquote=True) or []
    pieces = []
    for key, value in params[1:]:
        if isinstance(value, tuple):
            value = email.utils.collapse_rfc2231_value(value)
        pieces += [key, value]
    return "\t".join(pieces)


def fields(leaf, message, is_body):
    out = []
    names = set()
    for name, value in leaf.items():
        names.add(name.lower())
        lower = name.lower()
        params = params_text(leaf, lower) if lower in ("content-type", "content-disposition") else ""
        out.append((name + "\t" + value.strip(), params))
    if is_body:
        for name in ("Subject", "From", "To", "Cc"):
            if name.lower() not in names and message.get(name) is not None:
                out.append((name + "\t" + message.get(name).strip(), ""))
    return out


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f)
        leaves = [p for p in message.walk() if not p.is_multipart()]
        body = None
        for i, leaf in enumerate(leaves):
            attached = (leaf.get("Content-Disposition") or "").strip().lower().startswith("attachment")
            if leaf.get_content_type() == "text/plain" and not attached:
                body = i
                break
        print("message %s %d %d" % (os.path.basename(path), os.path.getsize(path),
                                    len(leaves) - (body is not None)))
        order = ([body] if body is not None else []) + [i for i in range(len(leaves)) if i != body]
        for i in order:
            leaf = leaves[i]
            print("part %s %s" % ("body" if i == body else "attachment", hexed(leaf.get_payload(decode=True))))
            for field, params in fields(leaf, message, i == body):
                print("field %s %s" % (hexed(field), hexed(params)))


if __name__ == "__main__":
    main()
