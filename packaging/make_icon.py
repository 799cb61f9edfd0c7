#!/usr/bin/env python3
"""Builds packaging/vq-mascot.ico, the program's Windows icon, from the mascot picture
kestrune/assets/vq-mascot-sm.png. Run it again whenever the mascot changes:

    python3 packaging/make_icon.py [--source PNG] [--output ICO]

Python's standard library only. The icon holds the mascot, padded to a square, at the sizes
Windows asks for (16 to 256 pixels, none larger than the picture itself): 32-bit bitmaps with
an alpha channel below 256 pixels, PNG at 256, as Explorer expects. The same input always gives
the same bytes, so a regenerated icon only shows up as a change when the mascot changed.
"""

import argparse
import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_SOURCE = ROOT / "kestrune" / "assets" / "vq-mascot-sm.png"
DEFAULT_OUTPUT = ROOT / "packaging" / "vq-mascot.ico"

# Small icons at 100 %, 125 % and 150 % scaling, then the shell's larger views.
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IconError(Exception):
    pass


# --- PNG reading -------------------------------------------------------------------------------

def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(data, height, stride, bpp):
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = data[pos]
        row = bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                upper_left = previous[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + _paeth(left, previous[i], upper_left)) & 0xFF
        elif kind != 0:
            raise IconError(f"unknown PNG filter type {kind}")
        rows.append(row)
        previous = row
    return rows


def _samples(row, count, depth):
    """The first `count` samples of a scanline of 1, 2, 4 or 8 bits per sample."""
    if depth == 8:
        return list(row[:count])
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    out = []
    for i in range(count):
        byte = row[i // per_byte]
        shift = 8 - depth * (i % per_byte + 1)
        out.append((byte >> shift) & mask)
    return out


def read_png(path):
    """Returns (width, height, pixels) with pixels as rows of [r, g, b, a] lists, 0..255."""
    data = pathlib.Path(path).read_bytes()
    if not data.startswith(PNG_SIGNATURE):
        raise IconError(f"{path} is not a PNG file")
    pos = len(PNG_SIGNATURE)
    header = None
    palette = []
    transparency = b""
    compressed = bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [list(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            transparency = body
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise IconError(f"{path} has no PNG header")
    width, height, depth, colour, _, _, interlace = header
    if interlace:
        raise IconError(f"{path} is interlaced; save it without interlacing")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None:
        raise IconError(f"{path} has an unknown colour type {colour}")

    stride = (width * channels * depth + 7) // 8
    bpp = max(1, channels * depth // 8)
    rows = _unfilter(zlib.decompress(bytes(compressed)), height, stride, bpp)

    grey_key = rgb_key = None
    if colour == 0 and len(transparency) >= 2:
        grey_key = struct.unpack(">H", transparency[:2])[0]
    if colour == 2 and len(transparency) >= 6:
        rgb_key = struct.unpack(">HHH", transparency[:6])
    alphas = list(transparency) if colour == 3 else []

    pixels = []
    for row in rows:
        if colour == 0 and depth < 8:
            raw = _samples(row, width, depth)
            scale = 255 // ((1 << depth) - 1)
            values = [v * scale for v in raw]
        elif colour == 3:
            raw = values = _samples(row, width, depth)
        elif depth == 16:
            raw = [(row[2 * i] << 8) | row[2 * i + 1] for i in range(width * channels)]
            values = [v >> 8 for v in raw]
        else:
            raw = values = list(row[:width * channels])
        out = []
        for x in range(width):
            if colour == 3:
                index = values[x]
                r, g, b = palette[index]
                a = alphas[index] if index < len(alphas) else 255
            elif colour in (0, 4):
                r = g = b = values[x * channels]
                a = values[x * 2 + 1] if colour == 4 else (0 if raw[x] == grey_key else 255)
            else:
                r, g, b = values[x * channels:x * channels + 3]
                if colour == 6:
                    a = values[x * 4 + 3]
                else:
                    a = 0 if tuple(raw[x * 3:x * 3 + 3]) == rgb_key else 255
            out.append([r, g, b, a])
        pixels.append(out)
    return width, height, pixels


# --- resampling --------------------------------------------------------------------------------

def _pad_to_square(width, height, pixels):
    side = max(width, height)
    left, top = (side - width) // 2, (side - height) // 2
    clear = [0, 0, 0, 0]
    square = [[clear] * side for _ in range(side)]
    for y in range(height):
        square[top + y][left:left + width] = pixels[y]
    return side, square


def _area_weights(source, target):
    """For each target index, the source indices it covers and the share of each."""
    scale = source / target
    weights = []
    for t in range(target):
        start, end = t * scale, (t + 1) * scale
        entries = []
        s = int(start)
        while s < end and s < source:
            overlap = min(end, s + 1) - max(start, s)
            if overlap > 1e-12:
                entries.append((s, overlap / scale))
            s += 1
        weights.append(entries)
    return weights


def resize(side, pixels, size):
    """Area-average resampling of a square picture, in premultiplied alpha so that
    transparent pixels leave no dark fringe."""
    premultiplied = [[(p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]) for p in row] for row in pixels]
    weights = _area_weights(side, size)
    horizontal = []
    for row in premultiplied:
        out = []
        for entries in weights:
            acc = [0.0, 0.0, 0.0, 0.0]
            for s, w in entries:
                px = row[s]
                for c in range(4):
                    acc[c] += px[c] * w
            out.append(acc)
        horizontal.append(out)
    result = []
    for entries in weights:
        out = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for s, w in entries:
                px = horizontal[s][x]
                for c in range(4):
                    acc[c] += px[c] * w
            alpha = acc[3]
            if alpha <= 0.0:
                out.append((0, 0, 0, 0))
                continue
            colour = [min(255, max(0, round(acc[c] / alpha))) for c in range(3)]
            out.append((colour[0], colour[1], colour[2], min(255, max(0, round(alpha)))))
        result.append(out)
    return result


# --- encoding ----------------------------------------------------------------------------------

def _png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def encode_png(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    return (PNG_SIGNATURE
            + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + _png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + _png_chunk(b"IEND", b""))


def encode_dib(pixels):
    """A 32-bit icon bitmap: header with the doubled height, BGRA rows bottom-up, then the
    1-bit mask (set where the pixel is fully transparent), rows padded to 32 bits."""
    size = len(pixels)
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def encode_ico(images):
    """images: list of (size, bytes) in ascending size."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    payload = b""
    for size, blob in images:
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        payload += blob
    return directory + entries + payload


def build_icon(source):
    width, height, pixels = read_png(source)
    side, square = _pad_to_square(width, height, pixels)
    sizes = [s for s in ICON_SIZES if s <= side]
    if not sizes:
        raise IconError(f"{source} is {width}x{height}; the icon needs at least 16x16 pixels")
    images = []
    for size in sizes:
        scaled = square if size == side else resize(side, square, size)
        images.append((size, encode_png(scaled) if size >= 256 else encode_dib(scaled)))
    return encode_ico(images), sizes


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=str(DEFAULT_SOURCE), help="the mascot PNG")
    parser.add_argument("--output", default=str(DEFAULT_OUTPUT), help="the icon file to write")
    args = parser.parse_args(argv)
    try:
        icon, sizes = build_icon(args.source)
    except (OSError, IconError, zlib.error) as error:
        print(f"make_icon: {error}", file=sys.stderr)
        return 1
    pathlib.Path(args.output).write_bytes(icon)
    print(f"wrote {args.output}: {', '.join(str(s) for s in sizes)} px")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
