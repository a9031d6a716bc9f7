#!/usr/bin/env python3
"""Small picture jobs on X window dumps (xwd), for tools/client-figures.sh.

  xwd-image.py sample OUT < dump.xwd      the dump sampled to 160x90 RGB bytes
  xwd-image.py differ A B                 pixels of two samples differing by
                                          more than 10% in a channel
  xwd-image.py png OUT < dump.xwd         the dump as a PNG picture
  xwd-image.py settled FOLDER             of the dumps in FOLDER, each named by
                                          the time it was taken, the name of
                                          the first whose sample is within 2%
                                          of the last one's
"""
import os
import struct
import sys
import zlib

SAMPLE_WIDTH, SAMPLE_HEIGHT = 160, 90
TOLERANCE = 26  # 10% of 255


def read_xwd(data):
    """Width, height and a function giving (r, g, b) of a pixel."""
    header_size, version, pixmap_format, depth, width, height = struct.unpack(">6I", data[:24])
    if version != 7 or pixmap_format != 2:
        raise SystemExit("xwd-image: only ZPixmap dumps of version 7")
    fields = struct.unpack(">25I", data[:100])
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colormap_entries = fields[19]
    if bits_per_pixel not in (24, 32):
        raise SystemExit("xwd-image: only 24 and 32 bits per pixel")
    start = header_size + colormap_entries * 12
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    masks = (red_mask, green_mask, blue_mask)

    def pixel(x, y):
        at = start + y * bytes_per_line + x * step
        raw = data[at:at + step] + (b"\0" if step == 3 else b"")
        value = struct.unpack(order + "I", raw)[0]
        return tuple((value & m) >> s for m, s in zip(masks, shifts))

    return width, height, pixel


def sample(data):
    width, height, pixel = read_xwd(data)
    out = bytearray()
    for sy in range(SAMPLE_HEIGHT):
        for sx in range(SAMPLE_WIDTH):
            out += bytes(pixel(sx * width // SAMPLE_WIDTH, sy * height // SAMPLE_HEIGHT))
    return bytes(out)


def differing(a, b):
    if len(a) != len(b):
        return SAMPLE_WIDTH * SAMPLE_HEIGHT
    count = 0
    for i in range(0, len(a), 3):
        if any(abs(a[i + c] - b[i + c]) > TOLERANCE for c in range(3)):
            count += 1
    return count


def settled(folder):
    names = sorted(os.listdir(folder), key=float)
    samples = {}
    for name in names:
        try:
            samples[name] = sample(open(os.path.join(folder, name), "rb").read())
        except (SystemExit, struct.error):
            pass  # a window gone or resized while it was dumped
    names = [n for n in names if n in samples]
    if not names:
        return ""
    last = samples[names[-1]]
    most = SAMPLE_WIDTH * SAMPLE_HEIGHT * 2 // 100
    return next(n for n in names if differing(samples[n], last) <= most)


def main():
    job = sys.argv[1]
    if job == "settled":
        print(settled(sys.argv[2]))
        return
    if job == "differ":
        a = open(sys.argv[2], "rb").read()
        b = open(sys.argv[3], "rb").read()
        print(differing(a, b))
        return
    data = sys.stdin.buffer.read()
    if job == "sample":
        open(sys.argv[2], "wb").write(sample(data))
    elif job == "png":
        width, height, pixel = read_xwd(data)
        rows = bytearray()
        for y in range(height):
            rows.append(0)
            for x in range(width):
                rows += bytes(pixel(x, y))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
        open(sys.argv[2], "wb").write(png)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
