#!/usr/bin/env python3
"""Writes the demo package's firmware images (run from samples/).

Each image is a test image the simulated devices take: the 64-byte header
("CVXFWIMG", the whole length big-endian, the revision padded with blanks to
8 bytes, the product padded to 40 bytes, all blanks: any product, 4 zero
bytes), then filler bytes. The file name carries the image's fields in
hexadecimal: t (device class) and v (version), each followed by a zero byte.
"""
import os

VERSION = "5.20"
LENGTH = 16384


def image(revision, length=LENGTH, product=""):
    head = b"CVXFWIMG" + length.to_bytes(4, "big")
    head += revision.encode().ljust(8, b" ") + product.encode().ljust(40, b" ") + bytes(4)
    return head + bytes((i * 31 + 7) & 0xFF for i in range(64, length))


def name(fields):
    return "".join(k.encode().hex() + v.encode().hex() + "00" for k, v in fields) + ".fw"


for kind in ("ctrl", "sep", "disk"):
    path = os.path.join("demo-package", name([("t", kind), ("v", VERSION)]))
    with open(path, "wb") as out:
        out.write(image(VERSION))
    print(path)
