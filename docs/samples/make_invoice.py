#!/usr/bin/env python3
"""Writes the sample invoice job SPL0001.1 (DOS code page 850 with control
sequences) and its header logo LOGO.BMP (4 bits per pixel) into this folder.

Render page 1 for a look:  dkx-render --png page1.png docs/samples/SPL0001.1
with a slot whose header graphic is "logo" (program folder docs/samples)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def esc(cmd, n):
    # Parameters 10, 13 and 26 cannot be written: they end lines or the job.
    assert n not in (10, 13, 26)
    return b"\x1b\xff" + cmd.encode() + bytes([n])


def logo():
    # 40 x 9 mm: with the default settings (centred, 2 cm from the top
    # edge) it sits beside the headline, above the invoice number's line.
    w, h = 400, 90
    palette = [(255, 255, 255), (200, 30, 40), (20, 40, 120)]
    rows = []
    for y in range(h):
        idx = []
        for x in range(w):
            if 12 <= x < 78 and 12 <= y < 78:
                idx.append(1)
            elif 96 <= x < 388 and 27 <= y < 63 and ((x - 96) // 24) % 2 == 0:
                idx.append(2)
            elif y < 5 or y >= h - 5:
                idx.append(2)
            else:
                idx.append(0)
        row = bytes((idx[i] << 4) | (idx[i + 1] if i + 1 < w else 0) for i in range(0, w, 2))
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(row)
    data = b"".join(reversed(rows))  # bottom-up
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette + [(0, 0, 0)] * 13)
    off = 14 + 40 + len(table)
    head = struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(data), 0, 0, 16, 0)
    return head + info + table + data


def col(left, right, width=45):
    return left + b" " * (width - len(left)) + right


def job():
    L = [b"", b"", b""]
    L.append(esc("S", 190) + b"RECHNUNG" + esc("S", 0))
    L += [b"", b""]
    L.append(esc("S", 0x10) + col(b"M\x81ller & S\x94hne GmbH", esc("S", 0) + b"Rechnungs-Nr.: 2026-04711", 45))
    L.append(col(b"Hauptstra\xe1e 12", b"Datum:         15.12.2026"))
    L.append(col(b"12345 Musterstadt", b"Kunden-Nr.:    10815"))
    L.append(b"")
    L.append(esc("S", 0x04) + b"Bitte bei Zahlung stets die Rechnungsnummer angeben. "
             b"Lieferung frei Haus, zahlbar innerhalb von 14 Tagen ohne Abzug." + esc("S", 0))
    L.append(b"")
    L.append(esc("H", 72) + esc("S", 0x10) + b"Pos  Artikel                      Menge  Einzelpreis       Gesamt" + esc("S", 0))
    L.append(b"\xc4" * 72)
    items = [(b"Druckerpapier A4 80 g", 10, b"4,95", b"49,50"),
             (b"Toner schwarz", 2, b"89,00", b"178,00"),
             (b"Etiketten 70 x 37 mm", 5, b"12,40", b"62,00"),
             (b"Geb\x81hr f\x81r Gr\x94\xe1en\x84nderung", 1, b"7,50", b"7,50")]
    for i, (name, qty, price, total) in enumerate(items, 1):
        L.append(b"%3d  " % i + name.ljust(29) + b"%5d" % qty + price.rjust(13) + b" EUR" + total.rjust(11) + b" EUR")
    L.append(b"\xc4" * 72)
    L.append(b" " * 40 + b"Summe netto" + b"297,00".rjust(17) + b" EUR")
    L.append(b" " * 40 + b"MwSt. 19 %" + b"56,43".rjust(18) + b" EUR")
    L.append(esc("R", 41) + esc("H", 32) + esc("S", 0x90) + b"Rechnungsbetrag" + b"353,43".rjust(13) + b" EUR" + esc("S", 0))
    L.append(esc("R", 1))
    L.append(esc("V", 2))
    L.append(esc("S", 0x20) + b"Vielen Dank!" + esc("S", 0))
    L.append(esc("B", 1) + b"Bankverbindung (12 Zeichen/Zoll): IBAN DE00 1234 5678 9012 3456 78, BIC TESTDEFFXXX" + esc("B", 0))
    L += [b"", b""]
    L.append(b"Beleg: " + esc("C", 12) + b"202604711001")
    L += [b"", b""]
    L.append(b"\xda" + b"\xc4" * 30 + b"\xbf")
    L.append(b"\xb3 Seite 1 von 2" + b" " * 16 + b"\xb3")
    L.append(b"\xc0" + b"\xc4" * 30 + b"\xd9")
    L.append(esc("F", 0))
    L.append(b"Seite 2: Allgemeine Gesch\x84ftsbedingungen")
    return b"\r\n".join(L) + b"\r\n\x1a"


if __name__ == "__main__":
    with open(os.path.join(HERE, "LOGO.BMP"), "wb") as f:
        f.write(logo())
    with open(os.path.join(HERE, "SPL0001.1"), "wb") as f:
        f.write(job())
