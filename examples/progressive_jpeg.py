"""Grey progressive JPEG files of chosen scans, written byte by byte. Every coefficient but the DC
terms is zero, so a scan costs a few bytes however large the image: the files a decoder must bound.

A scan is (Ss, Se, Ah, Al): the first and last coefficient of its band and the successive
approximation bits, as in the scan header.
"""
import struct

MAX_EOB_RUN = 2**15 - 1


def _segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def _huffman_table(table, symbols, length):
    """A DHT payload giving each symbol a code of the length, in order from all zeros."""
    counts = [0] * 16
    counts[length - 1] = len(symbols)
    return bytes([table]) + bytes(counts) + bytes(symbols)


# DC: only difference category 0, code "0". AC: only the end-of-band runs EOB0 to EOB14, codes of 4 bits.
_DC_TABLE = _huffman_table(0x00, [0], 1)
_EOB_SYMBOLS = [run_bits << 4 for run_bits in range(15)]
_AC_TABLE = _huffman_table(0x10, _EOB_SYMBOLS, 4)


class _BitWriter:
    def __init__(self):
        self.bits = []

    def write(self, value, count):
        self.bits.extend((value >> shift) & 1 for shift in range(count - 1, -1, -1))

    def data(self):
        """The bits padded with ones to a byte, with each 0xFF byte followed by a stuffed zero."""
        bits = self.bits + [1] * (-len(self.bits) % 8)
        out = bytearray()
        for start in range(0, len(bits), 8):
            byte = int("".join(map(str, bits[start:start + 8])), 2)
            out += b"\xff\x00" if byte == 0xFF else bytes([byte])
        return bytes(out)


def _scan_data(blocks, band_start):
    if band_start == 0:
        # DC: a zero difference, or a zero correction bit, per block; one byte holds eight blocks.
        return b"\x00" * (blocks // 8) + _tail(blocks % 8)
    bits = _BitWriter()
    while blocks:
        run = min(blocks, MAX_EOB_RUN)
        run_bits = run.bit_length() - 1
        bits.write(_EOB_SYMBOLS.index(run_bits << 4), 4)
        bits.write(run - (1 << run_bits), run_bits)
        blocks -= run
    return bits.data()


def _tail(zero_bits):
    bits = _BitWriter()
    bits.write(0, zero_bits)
    return bits.data()


def grey_progressive_jpeg(width, height, scans):
    """The file of a grey image of the size made of the scans; the pixels all decode to mid grey."""
    blocks = -(-width // 8) * -(-height // 8)
    parts = [b"\xff\xd8", _segment(0xDB, bytes(1) + bytes([1] * 64)),
             _segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0])),
             _segment(0xC4, _DC_TABLE + _AC_TABLE)]
    for first, last, high, low in scans:
        parts.append(_segment(0xDA, bytes([1, 1, 0x00, first, last, high << 4 | low])))
        parts.append(_scan_data(blocks, first))
    parts.append(b"\xff\xd9")
    return b"".join(parts)


def successive_approximation(first, last, bits):
    """A first scan of the band at the approximation, then each refinement of it down to the last bit."""
    return [(first, last, 0, bits)] + [(first, last, bit, bit - 1) for bit in range(bits, 0, -1)]


def narrow_refinements(count):
    """A DC scan, then count - 1 scans of one coefficient at a time, from the last: each refined through
    every bit from the coarsest approximation down."""
    scans = [(0, 0, 0, 0)]
    for coefficient in range(63, 0, -1):
        scans.extend(successive_approximation(coefficient, coefficient, 13))
    return scans[:count]


def refinement_scans(count):
    """A DC scan, then count - 1 scans over the whole AC band: a first scan at the coarsest approximation
    and every refinement of it down to the last bit, over and over, each one valid after the one before."""
    scans = [(0, 0, 0, 0)]
    while len(scans) < count:
        scans.extend(successive_approximation(1, 63, 13))
    return scans[:count]
