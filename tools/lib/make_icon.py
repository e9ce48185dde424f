#!/usr/bin/python3
"""Draws the Zelmora mark (a white "Z" on a rounded violet square) and writes it as a Windows icon
with seven 32-bit PNG images of 16 to 256 pixels, and optionally those PNG files.

    tools/lib/make_icon.py OUT.ico [PNG_FOLDER]
"""

import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, for smooth edges
TOP, BOTTOM = (0x4F, 0x46, 0xE5), (0x7C, 0x3A, 0xED)  # indigo to violet


def in_rounded_square(x, y, radius=0.2, margin=0.03):
    lo, hi = margin + radius, 1 - margin - radius
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_z(x, y):
    if 0.27 <= x <= 0.73 and (0.25 <= y <= 0.36 or 0.64 <= y <= 0.75):
        return True
    if not 0.36 <= y <= 0.64:
        return False
    # The diagonal: a band between two parallel lines from the top bar's right end to the bottom
    # bar's left end.
    t = (y - 0.36) / 0.28
    left = 0.58 + (0.27 - 0.58) * t
    return left <= x <= left + 0.15


def pixel(size, px, py):
    square = mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if in_rounded_square(x, y):
                square += 1
                mark += in_z(x, y)
    n = SAMPLES * SAMPLES
    if not square:
        return (0, 0, 0, 0)
    t = py / max(size - 1, 1)
    background = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    white = mark / square
    rgb = [round(c + (255 - c) * white) for c in background]
    return (*rgb, round(255 * square / n))


def png(size):
    rows = b''.join(b'\0' + bytes(c for x in range(size) for c in pixel(size, x, y)) for y in range(size))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')


def ico(images):
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries = data = b''
    for size, image in images:
        entries += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return head + entries + data


def main():
    images = [(size, png(size)) for size in SIZES]
    Path(sys.argv[1]).write_bytes(ico(images))
    if len(sys.argv) > 2:
        folder = Path(sys.argv[2])
        folder.mkdir(parents=True, exist_ok=True)
        for size, image in images:
            (folder / f'zelmora-{size}.png').write_bytes(image)


if __name__ == '__main__':
    main()
