"""Grey JPEG files written byte by byte, for uploads a test needs exactly:
baseline or progressive, any size, any number of scans, cut anywhere.

One component, every block flat grey (all coefficients zero), so the
entropy-coded data is a few codes per block: DC category 0, and EOB or an
EOB run. A progressive file has one DC scan, then the same AC scan as often
as asked; a repeated AC scan sets the same coefficients again, so the file
stays a valid picture while its decoding costs one pass per scan.
"""

from __future__ import annotations

import struct

# AC table: the EOB-run symbols (n << 4) for n = 0..14, each a 4-bit code
# (0000 .. 1110); in a baseline scan symbol 0x00 is the block's EOB.
_AC_SYMBOLS = [n << 4 for n in range(15)]


def _segment(marker: int, payload: bytes) -> bytes:
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


class _Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value: int, count: int) -> None:
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self._byte(self.acc)
                self.acc = self.n = 0

    def _byte(self, b: int) -> None:
        self.out.append(b)
        if b == 0xFF:
            self.out.append(0)  # byte stuffing

    def done(self) -> bytes:
        if self.n:
            self._byte((self.acc << (8 - self.n)) | ((1 << (8 - self.n)) - 1))
            self.acc = self.n = 0
        return bytes(self.out)


def _head(width: int, height: int, progressive: bool) -> bytes:
    dqt = _segment(0xDB, b"\x00" + b"\x01" * 64)
    sof = _segment(0xC2 if progressive else 0xC0, struct.pack(">BHHBBBB", 8, height, width, 1, 1, 0x11, 0))
    dc = b"\x00" + bytes([1] + [0] * 15) + b"\x00"
    ac = b"\x10" + bytes([0, 0, 0, 15] + [0] * 12) + bytes(_AC_SYMBOLS)
    return b"\xFF\xD8" + dqt + sof + _segment(0xC4, dc + ac)


def _sos(ss: int, se: int) -> bytes:
    return _segment(0xDA, struct.pack(">BBBBBB", 1, 1, 0x00, ss, se, 0))


def _eob_runs(bits: _Bits, blocks: int) -> None:
    while blocks:
        n = min(blocks.bit_length() - 1, 14)
        run = min(blocks, (1 << n) + (1 << n) - 1)
        bits.put(_AC_SYMBOLS.index(n << 4), 4)
        bits.put(run - (1 << n), n)
        blocks -= run


def grey_jpeg(width: int, height: int, scans: int = 1) -> bytes:
    """A complete grey picture: baseline for scans=1, else progressive with
    one DC scan and scans-1 AC scans."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = bytearray(_head(width, height, scans > 1))
    if scans == 1:
        bits = _Bits()
        for _ in range(blocks):
            bits.put(0, 1)  # DC: category 0
            bits.put(0, 4)  # EOB
        out += _sos(0, 63) + bits.done()
    else:
        bits = _Bits()
        for _ in range(blocks):
            bits.put(0, 1)
        out += _sos(0, 0) + bits.done()
        bits = _Bits()
        _eob_runs(bits, blocks)
        ac = _sos(1, 63) + bits.done()
        out += ac * (scans - 1)
    return bytes(out + b"\xFF\xD9")
