#!/usr/bin/env python3
"""The icon folder holds velunor-<n>.png for every size the package installs,
each an RGBA PNG of exactly n x n pixels, and the SVG they are rendered from.

  check_icons.py packaging/icons
"""

import os
import struct
import sys

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_header(path):
    with open(path, "rb") as f:
        head = f.read(33)
    if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


def main(folder):
    faults = []
    for size in SIZES:
        path = os.path.join(folder, "velunor-%d.png" % size)
        header = png_header(path) if os.path.exists(path) else None
        if header != (size, size, 8, 6):
            faults.append("%s: %s, expected %d x %d RGBA" % (path, header, size, size))
    svg = os.path.join(folder, "velunor.svg")
    if not os.path.exists(svg) or b"<svg" not in open(svg, "rb").read():
        faults.append(svg + ": missing or not SVG")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
