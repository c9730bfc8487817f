"""Image files as untrusted input: the decoded formats, refused files and paths, mutated files."""
import io
import os
import random
import re
import struct
import subprocess
import sys
import threading
import time
import zlib
from pathlib import Path

import numpy as np
import pytest
import renderer_bindings as rb
from PIL import Image
from png_images import chunk, png_bytes
from progressive_jpeg import grey_progressive_jpeg, refinement_scans, successive_approximation

RGB, RGBA = rb.TextureFormat.RGB, rb.TextureFormat.RGBA
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PALETTE = bytes([10, 20, 30, 40, 50, 60, 70, 80, 90])
DECODER = Path(__file__).with_name("decode_image_files.py")


def filtered(rows):
    """Scanlines of a PNG image, each with filter type 0."""
    return b"".join(b"\0" + bytes(row) for row in rows)


# Adam7 passes: first column, first row, column step, row step.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def interlaced(pixels):
    """Scanlines of an 8-bit image in Adam7 order."""
    return b"".join(filtered(pixels[y::dy, x::dx].reshape(len(pixels[y::dy]), -1))
                    for x, y, dx, dy in ADAM7 if pixels[y::dy, x::dx].size)


def png_file(width, height, depth, colour_type, scanlines, *chunks, interlace=0, image_data=None, trailing=()):
    """A PNG file of the scanlines, with the chunks between the header and the image data and the trailing
    chunks after it; a chunk is (kind, data), or its bytes. image_data replaces the compressed scanlines."""
    def encoded(chunks):
        return b"".join(item if isinstance(item, bytes) else chunk(*item) for item in chunks)

    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    image_data = zlib.compress(scanlines) if image_data is None else image_data
    return (PNG_SIGNATURE + chunk(b"IHDR", header) + encoded(chunks) + chunk(b"IDAT", image_data)
            + encoded(trailing) + chunk(b"IEND", b""))


def stale_crc(kind, data):
    """A chunk whose CRC does not match its content."""
    whole = chunk(kind, data)
    return whole[:-1] + bytes([whole[-1] ^ 1])


def flipped(data, bit):
    changed = bytearray(data)
    changed[bit // 8] ^= 1 << bit % 8
    return bytes(changed)


def inflates_fully(data):
    """Whether zlib reads data to the end of its stream with every check passed."""
    inflater = zlib.decompressobj()
    try:
        inflater.decompress(data)
    except zlib.error:
        return False
    return inflater.eof


def checksum_only_damage(stream, row_bytes):
    """The first one-bit change of a zlib stream of scanlines that only its final checksum shows: the changed
    stream keeps every filter type byte and inflates to more data than before, so that the rows fill before
    the checksum is reached."""
    size = len(zlib.decompress(stream))
    for bit in range(16, (len(stream) - 4) * 8):
        damaged = flipped(stream, bit)
        try:
            zlib.decompress(damaged)
        except zlib.error as error:
            if "incorrect data check" not in str(error):
                continue
            inflated = zlib.decompressobj().decompress(damaged[:-4])
            if len(inflated) > size and max(inflated[:size:row_bytes + 1]) <= 4:
                return damaged
    raise AssertionError("no such change")


def jpeg_file(pixels, mode=None, **options):
    """A JPEG file of a uint8 array written by Pillow; mode converts the image first."""
    picture = Image.fromarray(pixels)
    if mode is not None:
        picture = picture.convert(mode)
    out = io.BytesIO()
    picture.save(out, "JPEG", **options)
    return out.getvalue()


def smooth(height, width, channels):
    y, x = np.indices((height, width))
    planes = [(x * 255 // width), (y * 255 // height), ((x + y) * 127 // (width + height) + 64), (255 - x * 3) % 256]
    return np.dstack(planes[:channels]).astype(np.uint8)


RGBA_PIXELS = np.random.default_rng(5).integers(0, 256, (5, 7, 4), dtype=np.uint8)

# What each kind of PNG file decodes to: channels as the file has them, a transparency chunk
# adding alpha, palettes expanded, low bit depths scaled up, 16-bit samples cut to their high byte.
PNG_CASES = {
    "palette": (png_file(2, 2, 8, 3, filtered([[0, 1], [2, 1]]), (b"PLTE", PALETTE)),
                [[[10, 20, 30], [40, 50, 60]], [[70, 80, 90], [40, 50, 60]]]),
    "palette-transparency": (png_file(2, 2, 8, 3, filtered([[0, 1], [2, 1]]), (b"PLTE", PALETTE), (b"tRNS", b"\5")),
                             [[[10, 20, 30, 5], [40, 50, 60, 255]], [[70, 80, 90, 255], [40, 50, 60, 255]]]),
    "palette-4-bit": (png_file(4, 1, 4, 3, filtered([[0x01, 0x20]]), (b"PLTE", PALETTE)),
                      [[[10, 20, 30], [40, 50, 60], [70, 80, 90], [10, 20, 30]]]),
    "grey-1-bit": (png_file(8, 1, 1, 0, filtered([[0b10110000]])), [[[255], [0], [255], [255], [0], [0], [0], [0]]]),
    "grey-2-bit": (png_file(4, 1, 2, 0, filtered([[0b00011011]])), [[[0], [85], [170], [255]]]),
    "grey-4-bit": (png_file(2, 1, 4, 0, filtered([[0x1F]])), [[[17], [255]]]),
    "grey-16-bit": (png_file(2, 1, 16, 0, filtered([[0x12, 0x34, 0xAB, 0xCD]])), [[[0x12], [0xAB]]]),
    "rgba-16-bit": (png_file(1, 1, 16, 6, filtered([[1, 2, 3, 4, 5, 6, 7, 8]])), [[[1, 3, 5, 7]]]),
    "grey-transparency": (png_file(2, 1, 8, 0, filtered([[7, 9]]), (b"tRNS", b"\0\7")), [[[7, 0], [9, 255]]]),
    "grey-16-bit-transparency": (png_file(2, 1, 16, 0, filtered([[0x12, 0x34, 0xAB, 0xCD]]), (b"tRNS", b"\x12\x34")),
                                 [[[0x12, 0], [0xAB, 255]]]),
    "rgb-transparency": (png_file(2, 1, 8, 2, filtered([[1, 2, 3, 4, 5, 6]]), (b"tRNS", b"\0\1\0\2\0\3")),
                         [[[1, 2, 3, 0], [4, 5, 6, 255]]]),
    "interlaced-rgba": (png_file(7, 5, 8, 6, interlaced(RGBA_PIXELS), interlace=1), RGBA_PIXELS),
    "interlaced-one-pixel": (png_file(1, 1, 8, 0, filtered([[42]]), interlace=1), [[[42]]]),
    "text-and-gamma-chunks": (png_file(2, 1, 8, 0, filtered([[3, 4]]), (b"gAMA", struct.pack(">I", 100000)),
                                       (b"tEXt", b"Comment\0ignored")), [[[3], [4]]]),
    # What libpng warns about but leaves the pixels alone: ancillary chunks that are damaged, repeated, out of
    # place, invalid or unknown, and data after a complete image whose checksum holds.
    "ancillary-oddities": (png_file(2, 1, 8, 0, filtered([[3, 4]]), stale_crc(b"tEXt", b"Comment\0stale"),
                                    (b"gAMA", struct.pack(">I", 45455)), (b"gAMA", struct.pack(">I", 100000)),
                                    (b"sRGB", b"\0\0"), (b"cHRM", bytes(32)), (b"pHYs", b"\0"),
                                    (b"zzZz", b"unknown"), trailing=[(b"gAMA", struct.pack(">I", 45455)),
                                                                    (b"IDAT", b"")]),
                           [[[3], [4]]]),
    "extra-compressed-data": (png_file(2, 1, 8, 0, b"", image_data=zlib.compress(filtered([[5, 6]])) + b"\0\1"),
                              [[[5], [6]]]),
    "too-much-image-data": (png_file(2, 1, 8, 0, filtered([[5, 6]]) + bytes(5)), [[[5], [6]]]),
}


@pytest.mark.parametrize("content, expected", PNG_CASES.values(), ids=PNG_CASES.keys())
def test_png_files_decode_to_eight_bit_channels(tmp_path, content, expected):
    path = tmp_path / "image.png"
    path.write_bytes(content)
    expected = np.array(expected, np.uint8)
    data = rb.TextureData(str(path))
    assert (data.height, data.width, data.channels) == expected.shape
    assert data.format == (RGBA if expected.shape[2] in (2, 4) else RGB)
    np.testing.assert_array_equal(data.numpy(), expected)


def claiming_2_gib(kind):
    """A 45-byte PNG file: a header, then a chunk whose length field claims 2^31 - 1 bytes."""
    header = png_file(1, 1, 8, 0, filtered([[0]]))[:33]
    return header + struct.pack(">I", 2**31 - 1) + kind + b"Comm"


def many_inflating_texts(count):
    """A 1x1 grey PNG file after count zTXt chunks that each inflate to 7.9 MB."""
    text = (b"zTXt", b"Comment\0\0" + zlib.compress(b"x" * 7_900_000, 9))
    return png_file(1, 1, 8, 0, filtered([[42]]), *[text] * count)


MEMORY_PROBE = """
import numpy  # before the read: TextureData.numpy() would import it
import renderer_bindings as rb

def kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))

path = {path!r}
with open("/proc/self/clear_refs", "w") as peak:
    peak.write("5")
before = kib("VmRSS")
try:
    outcome = "image %d" % rb.TextureData(path).numpy()[0, 0, 0]
except RuntimeError as error:
    outcome = "refused" if f'"{{path}}": ' in str(error) else f"wrong {{error}}"
print(outcome, kib("VmHWM") - before)
"""

# What a file costs to read is bounded by its image: a chunk is refused before its claimed length is allocated,
# and chunks that do not change the pixels are skipped, neither inflated nor kept. The peak resident memory of a
# child process, reset before the read, shows what the read adds.
COSTLY_CHUNKS = {**{f"{kind.decode()}-claiming-2-GiB": (claiming_2_gib(kind), "refused")
                    for kind in (b"tEXt", b"zTXt", b"iTXt", b"sPLT", b"sCAL", b"pCAL")},
                 "128-texts-inflating-to-1-GB": (many_inflating_texts(128), "image 42")}


@pytest.mark.parametrize("content, outcome", COSTLY_CHUNKS.values(), ids=COSTLY_CHUNKS.keys())
def test_png_chunks_cost_no_more_than_their_image(tmp_path, python_run, content, outcome):
    path = tmp_path / "image.png"
    path.write_bytes(content)
    result = python_run(MEMORY_PROBE.format(path=str(path)))
    assert result.returncode == 0, result.stderr
    read_outcome, added_kib = result.stdout.rsplit(maxsplit=1)
    assert read_outcome == outcome
    assert int(added_kib) < 64 << 10


COLOUR = smooth(24, 40, 3)
JPEG_CASES = {
    "grey": jpeg_file(COLOUR[..., 0]),
    "subsampled-4:2:0": jpeg_file(COLOUR, subsampling=2),
    "subsampled-4:2:2": jpeg_file(COLOUR, subsampling=1),
    "full-4:4:4": jpeg_file(COLOUR, subsampling=0, quality=95),
    "progressive": jpeg_file(COLOUR, progressive=True),
    "grey-progressive": jpeg_file(COLOUR[..., 0], progressive=True, optimize=True),
    "restart-markers": jpeg_file(COLOUR, restart_marker_blocks=3),
    "optimised-huffman": jpeg_file(COLOUR, optimize=True),
    "cmyk": jpeg_file(COLOUR, "CMYK"),
}


def adobe_transform(data, code):
    """The file with the colour transform code of its Adobe segment, the segment's last byte, replaced."""
    end = data.index(b"\xff\xee") + 2 + struct.unpack(">H", data[data.index(b"\xff\xee") + 2:][:2])[0]
    return data[:end - 1] + bytes([code]) + data[end:]


def padded_before(data, marker, padding, occurrence=0):
    """The file with padding bytes before a segment of the marker, the first or a later one."""
    at = -1
    for _ in range(occurrence + 1):
        at = data.index(b"\xff" + bytes([marker]), at + 1)
    return data[:at] + padding + data[at:]


# Metadata that libjpeg warns about but that leaves the image data alone: a JFIF revision 2.01, an Adobe
# transform code it does not know on a CMYK file (taken as YCCK), padding between markers before the first scan.
JPEG_CASES.update({
    "jfif-revision-2.01": JPEG_CASES["subsampled-4:2:0"][:11] + b"\2\1" + JPEG_CASES["subsampled-4:2:0"][13:],
    "cmyk-adobe-transform-3": adobe_transform(JPEG_CASES["cmyk"], 3),
    "padding-between-markers": padded_before(JPEG_CASES["subsampled-4:2:0"], 0xDB, bytes(3)),
    "padding-before-the-first-scan": padded_before(JPEG_CASES["progressive"], 0xDA, b"\xa5" * 2),
})


def decoded_beside_pillow(tmp_path, content):
    """The TextureData of a file of the content, and Pillow's image of the file."""
    path = tmp_path / "image"
    path.write_bytes(content)
    return rb.TextureData(str(path)), Image.open(path)


# Grey files give one channel; colour files, CMYK among them, give RGB.
@pytest.mark.parametrize("content", JPEG_CASES.values(), ids=JPEG_CASES.keys())
def test_jpeg_files_decode_to_grey_or_rgb(tmp_path, content):
    data, reference = decoded_beside_pillow(tmp_path, content)
    mode = "L" if reference.mode == "L" else "RGB"
    expected = np.asarray(reference.convert(mode)).reshape(24, 40, -1)
    assert (data.height, data.width, data.channels, data.format) == (24, 40, expected.shape[2], RGB)
    assert np.abs(data.numpy().astype(int) - expected).max() <= 2


def bmp_file(pixels, bits, *, header=40, top_first=False, palette=None, masks=None, gap=0):
    """A BMP file of a (height, width, channels) uint8 array: 8-bit indexes (one channel) into palette, an (n, 3)
    RGB array; 24-bit BGR; or 32-bit BGRA, or with masks (red, green, blue, alpha) each channel at its mask. A
    header of 12 bytes is the core one (3-byte palette entries), of 56 bytes the one with four masks; gap bytes
    come between the headers and the pixels."""
    height, width = pixels.shape[:2]
    if bits == 8:
        stored = pixels[..., 0]
    elif masks is None:
        stored = pixels[..., [2, 1, 0, 3][:pixels.shape[2]]]
    else:
        shifts = [mask.bit_length() - 8 if mask else 0 for mask in masks]
        values = sum(pixels[..., c].astype(np.uint32) << shift for c, shift in enumerate(shifts) if masks[c])
        stored = values.astype("<u4").view(np.uint8).reshape(height, width, 4)
    rows = [stored[y].tobytes() for y in range(height)]
    rows = [row + bytes(-len(row) % 4) for row in (rows if top_first else rows[::-1])]
    entry = (lambda r, g, b: bytes([b, g, r])) if header == 12 else (lambda r, g, b: bytes([b, g, r, 0]))
    colours = b"" if palette is None else b"".join(entry(*colour) for colour in palette)
    if header == 12:
        info = struct.pack("<IHHHH", header, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, -height if top_first else height, 1, bits, 3 if masks else 0,
                           sum(map(len, rows)), 2835, 2835, 0 if palette is None else len(palette), 0)
    if header >= 56:
        info += struct.pack("<4I", *(masks or (0, 0, 0, 0))) + (b"BGRs" + bytes(header - 60) if header >= 108 else b"")
    elif masks:
        info += struct.pack("<3I", *masks[:3])
    offset = 14 + len(info) + len(colours) + gap
    data = info + colours + bytes(range(gap)) + b"".join(rows)
    return b"BM" + struct.pack("<IHHI", 14 + len(data), 0, 0, offset) + data


def run_length(pixel_values):
    """TGA run-length packets of a sequence of pixels (bytes each): runs of two or more repeated, the rest raw."""
    packets, at = [], 0
    while at < len(pixel_values):
        run = 1
        while at + run < len(pixel_values) and run < 128 and pixel_values[at + run] == pixel_values[at]:
            run += 1
        if run > 1:
            packets.append(bytes([0x80 | run - 1]) + pixel_values[at])
        else:
            raw = 1
            while (at + raw < len(pixel_values) and raw < 128
                   and (at + raw + 1 >= len(pixel_values) or pixel_values[at + raw] != pixel_values[at + raw + 1])):
                raw += 1
            packets.append(bytes([raw - 1]) + b"".join(pixel_values[at:at + raw]))
            run = raw
        at += run
    return b"".join(packets)


def tga_file(pixels, *, colour_map=None, compressed=False, top_first=False, right_first=False, identifier=b""):
    """A TGA file of a (height, width, channels) uint8 array: grey (one channel), BGR or BGRA true colour, or indexes
    (one channel) into colour_map, an (n, 3 or 4) RGB or RGBA array. Runs of pixels cross rows when compressed."""
    height, width, channels = pixels.shape
    stored = pixels if channels == 1 else pixels[..., [2, 1, 0, 3][:channels]]
    stored = stored[:: 1 if top_first else -1, :: -1 if right_first else 1]
    size = stored.shape[2]
    values = [stored.tobytes()[i:i + size] for i in range(0, stored.size, size)]
    kind = 1 if colour_map is not None else 3 if channels == 1 else 2
    entries = b"" if colour_map is None else colour_map[:, [2, 1, 0, 3][:colour_map.shape[1]]].tobytes()
    entry_bits = 0 if colour_map is None else 8 * colour_map.shape[1]
    header = struct.pack("<BBBHHBHHHHBB", len(identifier), int(colour_map is not None), kind + 8 * compressed,
                         0, 0 if colour_map is None else len(colour_map), entry_bits, 0, 0, width, height,
                         8 * size, (0x20 if top_first else 0) | (0x10 if right_first else 0) | (8 if size == 4 else 0))
    return header + identifier + entries + (run_length(values) if compressed else b"".join(values))


def pillow_file(pixels, kind, mode=None, **options):
    """A file of a uint8 array written by Pillow; mode converts the image first."""
    picture = Image.fromarray(pixels[..., 0] if pixels.shape[2] == 1 else pixels)
    if mode is not None:
        picture = picture.convert(mode, palette=Image.ADAPTIVE, colors=6) if mode == "P" else picture.convert(mode)
    out = io.BytesIO()
    picture.save(out, kind, **options)
    return out.getvalue(), np.asarray(picture.convert("RGB") if mode == "P" else picture).reshape(
        pixels.shape[0], pixels.shape[1], -1)


# Stored pixels with runs, so that run-length packets of both kinds appear, some across rows.
BITMAP_RGBA = np.repeat(np.random.default_rng(7).integers(0, 256, (5, 4, 4), dtype=np.uint8), [1, 3, 1, 2], axis=1)
BITMAP_RGB = np.ascontiguousarray(BITMAP_RGBA[..., :3])
BITMAP_GREY = np.ascontiguousarray(BITMAP_RGBA[..., :1])
COLOUR_MAP = np.array([[200, 10, 20, 255], [30, 220, 40, 0], [50, 60, 230, 128], [7, 8, 9, 10]], np.uint8)
INDEXES = BITMAP_GREY % 4
ALPHA_MASKS = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)


def palette_of(pixels):
    """Indexes (one channel) into a palette of the distinct colours of an RGB array, and that palette."""
    palette, indexes = np.unique(pixels.reshape(-1, 3), axis=0, return_inverse=True)
    return indexes.reshape(pixels.shape[0], pixels.shape[1], 1).astype(np.uint8), palette


BITMAP_INDEXES, BITMAP_PALETTE = palette_of(BITMAP_RGB)

# BMP: 24-bit and 8-bit palette files give RGB, 32-bit ones RGBA, as do masked ones with an alpha mask; TGA:
# grey, true colour and colour-mapped files keep their channels, from either end and either side, stored or
# run-length encoded. Rows come top first.
BITMAP_CASES = {
    "bmp-24-bit": (bmp_file(BITMAP_RGB, 24), BITMAP_RGB),
    "bmp-24-bit-top-first": (bmp_file(BITMAP_RGB, 24, top_first=True), BITMAP_RGB),
    "bmp-32-bit": (bmp_file(BITMAP_RGBA, 32), BITMAP_RGBA),
    "bmp-32-bit-masks-v5": (bmp_file(BITMAP_RGBA, 32, header=124, masks=ALPHA_MASKS), BITMAP_RGBA),
    "bmp-32-bit-masks-without-alpha": (bmp_file(BITMAP_RGBA, 32, masks=ALPHA_MASKS[:3] + (0,)), BITMAP_RGB),
    "bmp-8-bit-palette-v4": (bmp_file(BITMAP_INDEXES, 8, header=108, palette=BITMAP_PALETTE, top_first=True),
                             BITMAP_RGB),
    "bmp-pillow-24-bit": pillow_file(BITMAP_RGB, "BMP"),
    "bmp-pillow-32-bit": pillow_file(BITMAP_RGBA, "BMP"),
    "bmp-pillow-grey": (pillow_file(BITMAP_GREY, "BMP")[0], np.repeat(BITMAP_GREY, 3, axis=2)),
    "bmp-pillow-palette": pillow_file(BITMAP_RGB, "BMP", "P"),
    "tga-grey": (tga_file(BITMAP_GREY), BITMAP_GREY),
    "tga-grey-compressed-top-first": (tga_file(BITMAP_GREY, compressed=True, top_first=True), BITMAP_GREY),
    "tga-24-bit-right-first": (tga_file(BITMAP_RGB, right_first=True, identifier=b"id"), BITMAP_RGB),
    "tga-32-bit-compressed": (tga_file(BITMAP_RGBA, compressed=True), BITMAP_RGBA),
    "tga-32-bit-top-right-first": (tga_file(BITMAP_RGBA, top_first=True, right_first=True), BITMAP_RGBA),
    "tga-colour-map-24-bit-compressed": (tga_file(INDEXES, colour_map=COLOUR_MAP[:, :3], compressed=True),
                                         COLOUR_MAP[INDEXES[..., 0], :3]),
    "tga-colour-map-32-bit": (tga_file(INDEXES, colour_map=COLOUR_MAP, top_first=True), COLOUR_MAP[INDEXES[..., 0]]),
    "tga-pillow-24-bit-compressed": pillow_file(BITMAP_RGB, "TGA", compression="tga_rle"),
    "tga-pillow-32-bit-top-first": pillow_file(BITMAP_RGBA, "TGA", orientation=1),
    "tga-pillow-grey": pillow_file(BITMAP_GREY, "TGA"),
    "tga-pillow-palette-compressed": pillow_file(BITMAP_RGB, "TGA", "P", compression="tga_rle"),
}


@pytest.mark.parametrize("content, expected", BITMAP_CASES.values(), ids=BITMAP_CASES.keys())
def test_bmp_and_tga_files_decode_to_their_channels(tmp_path, content, expected):
    path = tmp_path / "image"
    path.write_bytes(content)
    data = rb.TextureData(str(path))
    assert (data.height, data.width, data.channels) == expected.shape
    assert data.format == (RGBA if expected.shape[2] == 4 else RGB)
    np.testing.assert_array_equal(data.numpy(), expected)


# Header kinds beside the 40-, 108- and 124-byte ones: the 12-byte core header (3-byte palette entries), the
# 56-byte one with its alpha mask, and pixels that start past the end of the headers and the palette.
BMP_HEADER_KINDS = {
    "core-24-bit": bmp_file(BITMAP_RGB, 24, header=12),
    "core-8-bit-palette": bmp_file(BITMAP_INDEXES, 8, header=12, palette=BITMAP_PALETTE),
    "56-bytes-alpha-mask": bmp_file(BITMAP_RGBA, 32, header=56, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    "56-bytes-no-alpha-mask": bmp_file(BITMAP_RGBA, 32, header=56, masks=(0xFF0000, 0xFF00, 0xFF, 0)),
    "gap-after-the-header": bmp_file(BITMAP_RGB, 24, gap=10),
    "gap-after-the-palette": bmp_file(BITMAP_INDEXES, 8, palette=BITMAP_PALETTE, gap=10),
    "gap-after-a-core-palette": bmp_file(BITMAP_INDEXES, 8, header=12, palette=BITMAP_PALETTE, gap=5),
    "gap-after-the-masks": bmp_file(BITMAP_RGBA, 32, masks=(0xFF0000, 0xFF00, 0xFF, 0), gap=7),
    "gap-after-a-v5-header": bmp_file(BITMAP_RGBA, 32, header=124, masks=ALPHA_MASKS, gap=7),
}


@pytest.mark.parametrize("content", BMP_HEADER_KINDS.values(), ids=BMP_HEADER_KINDS.keys())
def test_bmp_header_kinds_decode_as_pillow_does(tmp_path, content):
    data, reference = decoded_beside_pillow(tmp_path, content)
    expected = np.asarray(reference.convert("RGBA" if reference.mode == "RGBA" else "RGB"))
    assert data.format == (RGBA if expected.shape[2] == 4 else RGB)
    np.testing.assert_array_equal(data.numpy(), expected)


def with_field(content, offset, form, value):
    return content[:offset] + struct.pack(form, value) + content[offset + struct.calcsize(form):]


BMP_24 = BITMAP_CASES["bmp-24-bit"][0]
BMP_PALETTE = BITMAP_CASES["bmp-8-bit-palette-v4"][0]
TGA_MAPPED = tga_file(INDEXES, colour_map=COLOUR_MAP[:, :3])
# Kinds of file left out (other pixel sizes and compressions, colour maps not from entry 0) and files whose
# pixels would come from outside the file: past a palette or colour map, or past the data.
REFUSED_BITMAPS = {
    "bmp-16-bit": with_field(BMP_24, 28, "<H", 16),
    "bmp-4-bit": with_field(BMP_PALETTE, 28, "<H", 4),
    "bmp-run-length": with_field(BMP_PALETTE, 30, "<I", 1),
    "bmp-40-byte-header-read-as-core": with_field(BMP_24, 14, "<I", 12),
    "bmp-core-32-bit": with_field(BMP_HEADER_KINDS["core-24-bit"], 24, "<H", 32),
    "bmp-masks-sharing-bits": bmp_file(BITMAP_RGBA, 32, masks=(0xFF, 0x1FE, 0xFF0000, 0)),
    "bmp-mask-with-a-gap": bmp_file(BITMAP_RGBA, 32, masks=(0xF0F, 0xFF000, 0xFF00000, 0)),
    "bmp-alpha-mask-over-red": bmp_file(BITMAP_RGBA, 32, header=124, masks=(0xFF, 0xFF00, 0xFF0000, 0xFF)),
    "bmp-index-past-the-counted-palette": bmp_file(BITMAP_INDEXES, 8, palette=BITMAP_PALETTE[:-1], gap=8),
    "bmp-pixels-within-the-headers": with_field(BMP_24, 10, "<I", 50),
    "bmp-index-past-the-palette": bmp_file(BITMAP_INDEXES, 8, palette=BITMAP_PALETTE[:-1]),
    "bmp-taller-than-its-data": with_field(BMP_24, 22, "<i", 6),
    "tga-16-bit": with_field(tga_file(BITMAP_RGB), 16, "B", 16),
    "tga-colour-map-from-entry-1": with_field(TGA_MAPPED, 3, "<H", 1),
    "tga-index-past-the-colour-map": tga_file(INDEXES, colour_map=COLOUR_MAP[:3, :3], compressed=True),
    "tga-interleaved": with_field(tga_file(BITMAP_GREY), 17, "B", 0x40),
    "tga-wider-than-its-data": with_field(tga_file(BITMAP_GREY), 12, "<H", 8),
    "tga-runs-past-the-data": tga_file(BITMAP_GREY, compressed=True)[:-1],
}


TGA_FOOTER = b"TRUEVISION-XFILE.\0"
VALID_FILES = {**{name: content for name, (content, _) in PNG_CASES.items()}, **JPEG_CASES,
               **{name: content for name, (content, _) in BITMAP_CASES.items()}, **BMP_HEADER_KINDS}


# Progressive files whose scans carry no data: the work they ask for grows with the scans and the image, not
# the file. Real encoders take a few full passes; many valid scans are refused, whatever the image's size.
SCAN_SCRIPTS = {
    "deeper-than-libjpegs-own": (successive_approximation(0, 0, 1) + successive_approximation(1, 5, 2)
                                 + successive_approximation(6, 63, 2), "decoded"),
    "many-refinements": (refinement_scans(491), "refused"),
    "many-dc-scans": ([(0, 0, 0, 0)] * 40, "refused"),
    "many-narrow-scans": ([(0, 0, 0, 0)] + [(k, k, 0, 0) for k in range(1, 64)], "refused"),
}


@pytest.mark.parametrize("width, height", [(8, 8), (333, 250)])
@pytest.mark.parametrize("scans, verdict", SCAN_SCRIPTS.values(), ids=SCAN_SCRIPTS.keys())
def test_progressive_jpeg_work_is_bounded_by_the_image(tmp_path, width, height, scans, verdict):
    path = tmp_path / "scans.jpg"
    path.write_bytes(grey_progressive_jpeg(width, height, scans))
    if verdict == "refused":
        with pytest.raises(RuntimeError, match=re.escape(f'"{path}": ') + "scan .* decoding work"):
            rb.TextureData(str(path))
    else:
        np.testing.assert_array_equal(rb.TextureData(str(path)).numpy(), np.full((height, width, 1), 128))

def rows_then_bad_block(scanlines):
    """A zlib stream of the scanlines and one more byte, then a block of an invalid type."""
    compressor = zlib.compressobj()
    return compressor.compress(scanlines + b"\0") + compressor.flush(zlib.Z_SYNC_FLUSH) + b"\x07\0"


ONE_BIT_ROWS = filtered(np.packbits(smooth(17, 23, 1)[..., 0] > 100, axis=1))
RGB_ROWS = filtered(smooth(3, 4, 3).reshape(3, -1))
RGB_STREAM = zlib.compress(RGB_ROWS + bytes(8))

# Image data whose rows all decode but whose pixels are not the file's; the chunk CRCs are right. Where the
# stream holds more than the rows, libpng meets the damage only after the last row and reports it as a warning.
DAMAGED_IMAGE_DATA = {
    "checksum-of-coded-data": png_file(23, 17, 1, 0, b"",
                                       image_data=checksum_only_damage(zlib.compress(ONE_BIT_ROWS, 9), 3)),
    "stored-pixel-byte": png_file(4, 3, 8, 2, b"", image_data=flipped(zlib.compress(RGB_ROWS + bytes(8), 0),
                                                                      8 * 9 + 3)),
    "checksum-itself": png_file(4, 3, 8, 2, b"", image_data=flipped(RGB_STREAM, 8 * len(RGB_STREAM) - 1)),
    "bad-block-after-the-rows": png_file(4, 3, 8, 2, b"", image_data=rows_then_bad_block(RGB_ROWS)),
    "index-just-past-the-palette": png_file(2, 1, 8, 3, filtered([[0, 3]]), (b"PLTE", PALETTE)),
    "index-far-past-the-palette": png_file(2, 1, 4, 3, filtered([[0x0F]]), (b"PLTE", PALETTE)),
}


# Chunks that change the pixels and fail their CRC: the palette, and the transparency chunk of each colour type.
DAMAGED_PIXEL_CHUNKS = {
    "palette-crc": png_file(2, 2, 8, 3, filtered([[0, 1], [2, 1]]), stale_crc(b"PLTE", PALETTE)),
    "palette-transparency-crc": png_file(2, 2, 8, 3, filtered([[0, 1], [2, 1]]), (b"PLTE", PALETTE),
                                         stale_crc(b"tRNS", b"\5")),
    "grey-transparency-crc": png_file(2, 1, 8, 0, filtered([[7, 9]]), stale_crc(b"tRNS", b"\0\7")),
    "rgb-transparency-crc": png_file(2, 1, 8, 2, filtered([[1, 2, 3, 4, 5, 6]]), stale_crc(b"tRNS", b"\0\1\0\2\0\3")),
}


BASELINE_JPEG = JPEG_CASES["subsampled-4:2:0"]
# Warnings that the entropy-coded data is damaged: bytes after a scan's data, a scan cut short.
DAMAGED_JPEG_DATA = {
    "padding-after-the-scan": padded_before(BASELINE_JPEG, 0xD9, bytes(64)),
    "padding-between-scans": padded_before(JPEG_CASES["progressive"], 0xDA, b"\xa5" * 2, occurrence=1),
    "scan-cut-short": BASELINE_JPEG[:(BASELINE_JPEG.index(b"\xff\xda") + len(BASELINE_JPEG)) // 2] + b"\xff\xd9",
}


REFUSED_FILES = {**{f"png-{name}": content for name, content in {**DAMAGED_IMAGE_DATA, **DAMAGED_PIXEL_CHUNKS}.items()},
                 **{f"jpeg-{name}": content for name, content in DAMAGED_JPEG_DATA.items()}, **REFUSED_BITMAPS}


@pytest.mark.parametrize("content", REFUSED_FILES.values(), ids=REFUSED_FILES.keys())
def test_damaged_files_and_kinds_not_read_are_refused(tmp_path, content):
    path = tmp_path / "image"
    path.write_bytes(content)
    with pytest.raises(RuntimeError, match=re.escape(f'"{path}": ')):
        rb.TextureData(str(path))


# No prefix of a valid file decodes: a file that ends early never leaves rows undecoded. (A TGA file's
# footer, the extension area's address and a signature, holds nothing a decoder reads.)
@pytest.mark.parametrize("content", VALID_FILES.values(), ids=VALID_FILES.keys())
def test_every_truncation_is_refused(tmp_path, content):
    path = tmp_path / "truncated"
    for end in range(len(content) - (26 if content.endswith(TGA_FOOTER) else 0)):
        path.write_bytes(content[:end])
        with pytest.raises(RuntimeError, match=re.escape(f'"{path}": ')):
            rb.TextureData(str(path))


# Formats other decoders read, among them a Softimage PIC header and a Radiance HDR file whose
# run-length data ends early, and files of no format.
OTHER_FORMATS = {
    "pic": (b"\x53\x80\xF6\x34" + bytes(84) + b"PICT" + struct.pack(">HH", 8, 8)).ljust(120, b"\0"),
    "hdr": b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\x02\x02\x00\x08",
    "gif": b"GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
    "pnm": b"P6\n2 2\n255\n" + bytes(12),
    "psd": b"8BPS\x00\x01" + bytes(20),
    "text": b"P1 is not an image\n",
    "empty": b"",
}

IMAGE_CALLS = {
    "TextureData": "rb.TextureData(path)",
    "Texture": "rb.Texture(path)",
    "LoadTexture": "rb.TextureManager().LoadTexture('t', path)",
}
CALLS = {**IMAGE_CALLS, "LoadProgram": "rb.ShaderManager().LoadProgram('p', path, path)"}


def call(name, path):
    return eval(CALLS[name], {"rb": rb, "path": path})


@pytest.mark.parametrize("call_name", IMAGE_CALLS)
@pytest.mark.parametrize("content", OTHER_FORMATS.values(), ids=OTHER_FORMATS.keys())
def test_other_formats_are_refused(gl_window, tmp_path, call_name, content):
    path = tmp_path / "image"
    path.write_bytes(content)
    with pytest.raises(RuntimeError, match=re.escape(f'"{path}": not a PNG, JPEG, BMP or TGA file')):
        call(call_name, str(path))


def read_limit_mib(call_name):
    """The size of the largest file the call reads."""
    return 64 if call_name == "LoadProgram" else 256


def over_the_limit(tmp_path, call_name):
    """A sparse file one byte over the size the call reads."""
    path = tmp_path / "large"
    with open(path, "wb") as large:
        large.truncate((read_limit_mib(call_name) << 20) + 1)
    return str(path)


# The message after the quoted path; for ValueError, the message.
PATHS = {
    "directory": (lambda tmp_path, _: str(tmp_path), RuntimeError, "not a regular file"),
    "device": (lambda *_: "/dev/zero", RuntimeError, "not a regular file"),
    "over-the-limit": (over_the_limit, RuntimeError, "larger than {limit} MiB"),
    "embedded-nul": (lambda tmp_path, _: str(tmp_path / "x.png") + "\0.png", ValueError, "contains a NUL character"),
}


@pytest.mark.parametrize("call_name", CALLS)
@pytest.mark.parametrize("make_path, error, message", PATHS.values(), ids=PATHS.keys())
def test_paths_that_name_no_readable_regular_file_are_refused(gl_window, tmp_path, call_name, make_path, error,
                                                              message):
    # The part before the NUL names a readable image.
    (tmp_path / "x.png").write_bytes(png_bytes(np.zeros((1, 1, 1), np.uint8)))
    path = make_path(tmp_path, call_name)
    message = message.format(limit=read_limit_mib(call_name))
    with pytest.raises(error, match=re.escape(f'"{path}": {message}' if error is RuntimeError else message)):
        call(call_name, path)


# The interpreter lock is free while a file is read and decoded: a ticking thread keeps ticking. A lock held
# for the whole call would let no tick through between its first and last tenth (the upload comes last and
# takes the lock again); the decoding takes about half of the call.
@pytest.mark.parametrize("call_name", IMAGE_CALLS)
def test_other_threads_run_while_an_image_file_decodes(gl_window, tmp_path, call_name):
    path = tmp_path / "slow.jpg"
    path.write_bytes(grey_progressive_jpeg(4096, 4096, refinement_scans(8)))
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        while not ticks:
            time.sleep(0.001)
        start = time.perf_counter()
        call(call_name, str(path))
        end = time.perf_counter()
    finally:
        stop.set()
        ticker.join()
    tenth = (end - start) / 10
    assert sum(start + tenth < moment < end - tenth for moment in ticks) >= 3


# A FIFO nobody writes to would block a reader forever: a child process shows a hang as a timeout.
@pytest.mark.parametrize("call_name", CALLS)
def test_a_fifo_is_refused_without_waiting(tmp_path, python_run, call_name):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    result = python_run(
        "import renderer_bindings as rb\n"
        "window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)\nwindow.Begin()\n"
        f"path = {str(path)!r}\n"
        f"try:\n    {CALLS[call_name]}\nexcept RuntimeError as error:\n    print(error)\n")
    assert f'"{path}": not a regular file' in result.stdout, result.stderr


# Mutated files: each must end in a decoded image or RuntimeError, in a child process so that
# a crash or hang shows as the file that caused it.
SEED = 20261215
FUZZ_TIMEOUT = 120


def fuzz_seeds():
    """Valid files of each format read, with the structures their decoders take different paths through."""
    seeds = {name: PNG_CASES[name][0] for name in
             ("palette-transparency", "grey-2-bit", "grey-16-bit-transparency", "rgba-16-bit", "interlaced-rgba",
              "text-and-gamma-chunks")}
    seeds["rgb-filters"] = png_file(9, 6, 8, 2, b"".join(bytes([row % 5]) + bytes(smooth(6, 9, 3)[row].tobytes())
                                                         for row in range(6)))
    seeds.update({name: JPEG_CASES[name] for name in
                  ("grey", "subsampled-4:2:0", "full-4:4:4", "progressive", "restart-markers", "cmyk",
                   "jfif-revision-2.01", "cmyk-adobe-transform-3", "padding-before-the-first-scan")})
    seeds.update({name: BITMAP_CASES[name][0] for name in
                  ("bmp-24-bit", "bmp-32-bit-masks-v5", "bmp-8-bit-palette-v4", "bmp-pillow-palette", "tga-grey",
                   "tga-grey-compressed-top-first", "tga-24-bit-right-first", "tga-32-bit-compressed",
                   "tga-colour-map-24-bit-compressed", "tga-colour-map-32-bit", "tga-pillow-24-bit-compressed")})
    seeds.update({f"bmp-{name}": BMP_HEADER_KINDS[name] for name in
                  ("core-8-bit-palette", "56-bytes-alpha-mask", "gap-after-the-palette")})
    return seeds


def png_chunks(data):
    """Offset, data length and kind of each chunk of a PNG file."""
    chunks, offset = [], len(PNG_SIGNATURE)
    while offset + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunks.append((offset, length, kind))
        offset += 12 + length
    return chunks


def jpeg_segments(data):
    """Offset, length field and marker of each marker segment of a JPEG file (entropy-coded data skipped)."""
    segments = []
    for match in re.finditer(rb"\xff([\xc0-\xcf\xda-\xfe])", data):
        offset = match.start()
        if offset + 4 <= len(data):
            segments.append((offset, struct.unpack(">H", data[offset + 2:offset + 4])[0], match.group(1)[0]))
    return segments


def replaced(data, offset, new):
    return data[:offset] + new + data[offset + len(new):]


def png_mutations(data, rng):
    """Lying headers and chunks of a PNG file: with their CRC made right, so that the lie reaches the decoder,
    and with a wrong CRC."""
    for offset, length, kind in png_chunks(data):
        body = data[offset + 8:offset + 8 + length]
        end = offset + 12 + length

        def rebuilt(new_body, *, crc_fixed=True):
            crc = zlib.crc32(kind + new_body) if crc_fixed else struct.unpack(">I", data[end - 4:end])[0]
            return data[:offset] + chunk(kind, new_body)[:-4] + struct.pack(">I", crc) + data[end:]

        if kind == b"IHDR":
            fields = [(0, ">I", [0, 1, 16384, 16385, 2**31 - 1, 2**31, 2**32 - 1]),
                      (4, ">I", [0, 1, 16384, 16385, 2**31 - 1, 2**32 - 1]),
                      (8, "B", [0, 1, 2, 3, 4, 5, 7, 8, 16, 32, 255]), (9, "B", [0, 1, 2, 3, 4, 5, 6, 7, 255]),
                      (10, "B", [1, 255]), (11, "B", [1, 255]), (12, "B", [1, 2, 255])]
            for place, form, values in fields:
                for value in values:
                    lie = replaced(body, place, struct.pack(form, value))
                    yield f"ihdr-{place}-{value}", rebuilt(lie)
                    yield f"ihdr-{place}-{value}-stale-crc", rebuilt(lie, crc_fixed=False)
            yield "ihdr-large-square", rebuilt(struct.pack(">II", 16384, 16384) + body[8:])
        if kind == b"IDAT":
            scanlines = zlib.decompress(body)
            for name, changed in [("short", scanlines[:-1]), ("long", scanlines + bytes(9)), ("empty", b""),
                                  ("filter-type", bytes([rng.randrange(5, 256)]) + scanlines[1:]),
                                  ("garbage", bytes(rng.randrange(256) for _ in scanlines))]:
                yield f"idat-{name}", rebuilt(zlib.compress(changed))
            yield "idat-not-zlib", rebuilt(bytes(rng.randrange(256) for _ in body))
            # Damage to the compressed stream itself; with more data than the rows, the rows fill before the
            # damage is met, and only the checksum at the end may show it.
            for level in (0, 9):
                longer = zlib.compress(scanlines + bytes(rng.randrange(1, 9)), level)
                for _ in range(6):
                    yield f"deflate-{level}-bit-flip", rebuilt(flipped(longer, rng.randrange(16, 8 * len(longer))))
                yield f"deflate-{level}-checksum", rebuilt(flipped(longer, 8 * len(longer) - 1 - rng.randrange(32)))
            for _ in range(4):
                yield "deflate-bit-flip", rebuilt(flipped(body, rng.randrange(8 * len(body))))
            half = len(body) // 2
            yield "idat-split", data[:offset] + chunk(kind, body[:half]) + chunk(kind, body[half:]) + data[end:]
        if kind in (b"PLTE", b"tRNS"):
            for size in (0, 1, 3, 255, 256, 769, 1024):
                yield f"{kind.decode()}-{size}-bytes", rebuilt((body * 400)[:size])
        for value in (0, length - 1, length + 1, 2**31 - 1, 2**32 - 1):
            yield f"{kind.decode()}-length-{value}", replaced(data, offset, struct.pack(">I", value % 2**32))
        yield f"{kind.decode()}-bad-crc", replaced(data, end - 1, bytes([data[end - 1] ^ 0x5A]))
        for _ in range(3):
            changed = bytearray(body)
            for _ in range(rng.randint(1, 3)):
                if changed:
                    changed[rng.randrange(len(changed))] = rng.randrange(256)
            yield f"{kind.decode()}-changed", rebuilt(bytes(changed))
        yield f"{kind.decode()}-dropped", data[:offset] + data[end:]
        yield f"{kind.decode()}-doubled", data[:end] + data[offset:end] + data[end:]


def jpeg_mutations(data, rng):
    """Lying marker segments of a JPEG file: frame and scan headers, tables, restart intervals, lengths."""
    fields = {
        0xC0: [(4, "B", [0, 1, 12, 16, 255]), (5, ">H", [0, 1, 16384, 16385, 65535]),
               (7, ">H", [0, 1, 16384, 16385, 65535]), (9, "B", [0, 2, 4, 5, 255]),
               (11, "B", [0x00, 0x14, 0x41, 0x44, 0x55, 0xFF]), (12, "B", [3, 4, 255]), (13, "B", [1, 255])],
        0xC4: [(4, "B", [0x02, 0x14, 0xFF]), (5, "B", [0, 0xFF]), (20, "B", [0xFF])],
        0xDB: [(4, "B", [0x04, 0x13, 0xFF]), (5, "B", [0])],
        0xDA: [(4, "B", [0, 2, 5, 255]), (5, "B", [0, 99]), (6, "B", [0x44, 0xFF]), (-3, "B", [0, 63, 64, 255]),
               (-2, "B", [0, 63, 64, 255]), (-1, "B", [0x11, 0xFF])],
        0xDD: [(4, ">H", [0, 1, 0xFFFF])],
    }
    fields[0xC2] = fields[0xC0]
    for offset, length, marker in jpeg_segments(data):
        end = offset + 2 + length
        for place, form, values in fields.get(marker, []):
            at = end + place if place < 0 else offset + place
            for value in values:
                yield f"{marker:x}-{place}-{value}", replaced(data, at, struct.pack(form, value))
        for value in (0, 1, 2, length - 1, length + 1, 0xFFFF):
            yield f"{marker:x}-length-{value}", replaced(data, offset + 2, struct.pack(">H", value))
        yield f"{marker:x}-dropped", data[:offset] + data[end:]
    scan = data.find(b"\xff\xda")
    for name, marker in [("early-end", b"\xff\xd9"), ("restart", b"\xff\xd3"), ("marker", b"\xff\xc4")]:
        at = rng.randrange(scan + 12, len(data) - 2)
        yield f"entropy-{name}", data[:at] + marker + data[at:]


def bmp_structure(data):
    """Offsets of the file header, the information header, what follows it, and the pixels of a BMP file."""
    return [0, 14, 14 + struct.unpack("<I", data[14:18])[0], struct.unpack("<I", data[10:14])[0]]


def bmp_mutations(data, rng):
    """Lying BMP headers: the pixels' offset, header size, extents, planes, pixel size, compression, palette size
    and colour masks."""
    offset = bmp_structure(data)[3]
    fields = [(10, "<I", [0, 13, 14, 53, 54, 55, offset - 4, offset - 1, offset + 1, offset + 4, 2**31, 2**32 - 1]),
              (14, "<I", [0, 12, 39, 41, 56, 64, 108, 124, 125, 2**32 - 1]),
              (18, "<i", [0, 1, -1, 16384, 16385, 2**31 - 1, -2**31]), (22, "<i", [0, 1, -1, 16384, 16385, -2**31]),
              (26, "<H", [0, 2, 65535]), (28, "<H", [0, 1, 4, 8, 16, 24, 32, 48, 65535]),
              (30, "<I", [0, 1, 2, 3, 4, 5, 6, 2**32 - 1]), (46, "<I", [1, 256, 2**32 - 1])]
    fields += [(at, "<I", [0, 1, 0xFF, 0x1FF, 0xFFFFFFFF, 0x80000001]) for at in (54, 58, 62, 66) if at + 4 <= offset]
    for at, form, values in fields:
        for value in values:
            yield f"field-{at}-{value}", with_field(data, at, form, value)
    for _ in range(20):
        at = rng.randrange(offset, len(data))
        yield "pixel-byte", data[:at] + bytes([rng.randrange(256)]) + data[at + 1:]


def tga_structure(data):
    """Offsets of the header, the identifier, the colour map and the pixels of a TGA file."""
    entries = struct.unpack("<H", data[5:7])[0] * -(-data[7] // 8) if data[1] else 0
    return [0, 18, 18 + data[0], 18 + data[0] + entries]


def tga_mutations(data, rng):
    """Lying TGA headers: identifier size, colour map and image types, colour map range and entry size, extents,
    pixel size and descriptor; and lying run-length packets."""
    fields = [(0, "B", [1, 255]), (1, "B", [0, 1, 2, 255]), (2, "B", [0, 1, 2, 3, 9, 10, 11, 32, 255]),
              (3, "<H", [1, 255, 65535]), (5, "<H", [0, 1, 2, 255, 256, 65535]), (7, "B", [0, 8, 15, 16, 24, 32, 255]),
              (12, "<H", [0, 1, 16384, 16385, 65535]), (14, "<H", [0, 1, 16384, 16385, 65535]),
              (16, "B", [0, 8, 15, 16, 24, 32, 255]), (17, "B", [0, 0x08, 0x10, 0x20, 0x30, 0x40, 0x80, 0xFF])]
    for at, form, values in fields:
        for value in values:
            yield f"field-{at}-{value}", with_field(data, at, form, value)
    pixels = tga_structure(data)[3]
    for _ in range(20):
        at = rng.randrange(pixels, len(data))
        value = rng.choice([0x00, 0x7F, 0x80, 0xFF, rng.randrange(256)])
        yield "pixel-byte", data[:at] + bytes([value]) + data[at + 1:]


def common_mutations(data, rng, structure_offsets):
    """Truncations at each structure's edges and along the file, bit flips, overwritten bytes and spans."""
    ends = set(range(min(len(data), 48))) | {int(len(data) * k / 40) for k in range(40)}
    ends |= {offset + d for offset in structure_offsets for d in (-1, 0, 1, 2, 4, 8) if 0 < offset + d < len(data)}
    for end in sorted(ends):
        yield f"truncated-{end}", data[:end]
    for _ in range(200):
        changed = bytearray(data)
        for _ in range(rng.randint(1, 6)):
            changed[rng.randrange(len(changed))] ^= 1 << rng.randrange(8)
        yield "bit-flips", bytes(changed)
    for _ in range(100):
        changed = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            changed[rng.randrange(len(changed))] = rng.choice([0, 0x7F, 0x80, 0xFF, rng.randrange(256)])
        yield "overwritten", bytes(changed)
    for _ in range(30):
        start = rng.randrange(len(data))
        stop = rng.randrange(start, min(len(data), start + 64) + 1)
        yield "span-deleted", data[:start] + data[stop:]
        yield "span-doubled", data[:stop] + data[start:stop] + data[stop:]
        yield "span-random", data[:start] + bytes(rng.randrange(256) for _ in range(stop - start + 1)) + data[start:]


def damaged_image_data(data):
    """Whether a PNG file is well formed up to its end chunk but a chunk that makes the pixels is damaged: a
    critical or transparency chunk fails its CRC, or, with right CRCs and one run of image data chunks, the
    compressed image data does not pass zlib's checks. Such a file must be refused."""
    if not data.startswith(PNG_SIGNATURE):
        return False
    chunks = png_chunks(data)
    if not chunks or chunks[-1][2] != b"IEND" or chunks[-1][0] + 12 + chunks[-1][1] != len(data):
        return False
    failing = [kind for offset, length, kind in chunks if data[offset + 8 + length:offset + 12 + length]
               != struct.pack(">I", zlib.crc32(data[offset + 4:offset + 8 + length]))]
    if any(kind[:1].isupper() or kind == b"tRNS" for kind in failing):
        return True
    if failing:
        return False
    kinds = b"".join(b"I" if kind == b"IDAT" else b"." for _, _, kind in chunks)
    if kinds.count(b"I") == 0 or kinds.strip(b".").count(b".") != 0:
        return False
    return not inflates_fully(b"".join(data[offset + 8:offset + 8 + length]
                                       for offset, length, kind in chunks if kind == b"IDAT"))


def mutated_files(directory):
    """Writes the seeds and their mutations under directory; returns [(path, expected)] in a fixed order, with
    expected "image" for a seed, "refused" for a file that must be refused, None where either outcome is right."""
    rng = random.Random(SEED)
    files = []

    def add(name, content, expected=None):
        path = directory / f"{len(files):05d}-{name}"
        path.write_bytes(content)
        files.append((path, expected or ("refused" if damaged_image_data(content) else None)))

    for seed_name, data in fuzz_seeds().items():
        add(f"{seed_name}-seed", data, "image")
        if data.startswith(PNG_SIGNATURE):
            structured = png_mutations(data, rng)
            offsets = [offset for offset, _, _ in png_chunks(data)]
        elif data.startswith(b"\xff\xd8"):
            structured = jpeg_mutations(data, rng)
            offsets = [offset for offset, _, _ in jpeg_segments(data)]
        elif data.startswith(b"BM"):
            structured, offsets = bmp_mutations(data, rng), bmp_structure(data)
        else:
            structured, offsets = tga_mutations(data, rng), tga_structure(data)
        for name, content in list(structured) + list(common_mutations(data, rng, offsets)):
            add(f"{seed_name}-{name}", content)
    for name, content in OTHER_FORMATS.items():
        add(f"other-{name}", content)
    return files


def decode_in_child(tmp_path, paths, wrapper=(), env=None):
    listing = tmp_path / f"listing-{len(paths)}"
    listing.write_text("".join(f"{path}\n" for path in paths))
    result = subprocess.run([*wrapper, sys.executable, str(DECODER), str(listing)], capture_output=True, text=True,
                            timeout=FUZZ_TIMEOUT, env={**os.environ, **(env or {})})
    outcomes = result.stdout.splitlines()
    if len(outcomes) < len(paths) or result.returncode != 0:
        pytest.fail(f"the decoding child ended with status {result.returncode} after {len(outcomes)} of "
                    f"{len(paths)} files:\n" + "\n".join(reported_errors(result.stderr)))
    return outcomes


def reported_errors(stderr):
    """valgrind's first error lines, each after the file being decoded, or the end of stderr."""
    lines, current, errors = stderr.splitlines(), None, []
    for line in lines:
        if line.startswith("decoding "):
            current = line
        elif line.startswith("==") and ("uninitialised" in line or "Invalid" in line):
            errors += [current, line]
    return errors[:20] or lines[-40:]


@pytest.fixture(scope="module")
def mutated(tmp_path_factory):
    return mutated_files(tmp_path_factory.mktemp("mutated"))


def test_mutated_image_files_decode_or_raise(tmp_path, mutated):
    outcomes = decode_in_child(tmp_path, [path for path, _ in mutated])
    wrong = [f"{path.name}: {outcome}" for (path, expected), outcome in zip(mutated, outcomes)
             if outcome.startswith("wrong") or expected and not outcome.startswith(expected)]
    assert not wrong, "\n".join(wrong[:20])
    # Some mutations leave a decodable file: the campaign reaches the decoders, not only the first check.
    decoded = [outcome.startswith("image") for (_, expected), outcome in zip(mutated, outcomes) if expected != "image"]
    assert 0.05 < sum(decoded) / len(decoded) < 0.95
    assert len(mutated) > 2000
    assert sum(expected == "refused" for _, expected in mutated) > 50


VALGRIND_STRIDE = 4


# Under valgrind an uninitialised value reaching a decision or the pixels written out, or an
# invalid read or write, fails the child.
@pytest.mark.valgrind
def test_mutated_image_files_under_valgrind(tmp_path, mutated):
    sample = [path for index, (path, expected) in enumerate(mutated)
              if expected == "image" or index % VALGRIND_STRIDE == 0]
    valgrind = ["valgrind", "--error-exitcode=99", "--track-origins=no", "--leak-check=no", "--quiet"]
    outcomes = decode_in_child(tmp_path, sample, valgrind, {"PYTHONMALLOC": "malloc"})
    assert not [outcome for outcome in outcomes if outcome.startswith("wrong")]
