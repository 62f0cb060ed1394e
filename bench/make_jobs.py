#!/usr/bin/env python3
"""Writes deterministic invoice jobs in the host's print language for the
whole-process benchmarks, together with the same visible text as plain text
for the peer tools.

  bench/make_jobs.py OUTDIR [PAGES ...]      (default pages: 1 100 2000)

For every size N it writes into OUTDIR:
  invoice-N.job         the job: CP850 text, CR LF line ends, control
                        sequences ESC 0xFF command parameter
  invoice-N.latin1.txt  the visible text, ISO-8859-1, one form feed between
                        pages (for enscript and a2ps)
  invoice-N.utf8.txt    the same text in UTF-8 (for texttopdf)

Every page is an invoice page of 68 layout lines with at most 80 columns of
text; it uses every command of the job language (B, C, F, H, I, R, S with
the headline font, 200/201 and the bold, underline, condensed and wide
flags, V, Z and one unknown command) and holds one Code 128 barcode. The
random generator has a fixed seed, so the same N always gives the same
bytes. Every page carries the known line "Zwischensumme Seite N" and the
umlaut line "Grüße aus Köln: Bürostühle, Übergrößen, Äpfel & Öl" that the
comparison script looks for in every output.
"""
import os
import random
import sys

LINES_PER_PAGE = 68
KNOWN_LINE = "Zwischensumme Seite"
UMLAUT_LINE = "Grüße aus Köln: Bürostühle, Übergrößen, Äpfel & Öl"

ARTICLES = [
    "Bürostuhl Modell Köln", "Schreibtisch Eiche 160", "Aktenschrank Größe M",
    "Kugelschreiber blau (10er)", "Ordner DIN A4 breit", "Lochbohrer für Büroklammern",
    "Schlüsselkasten 24 Haken", "Papier weiß 80 g/m²", "Fußstütze höhenverstellbar",
    "Trennblätter Pastell", "Etiketten 70x36 selbstklebend", "Müllbeutel 60 l",
    "Heftgerät Ösen-Set", "Drehstuhl Übergröße", "Tischleuchte ½ W LED",
    "Briefumschläge C5 «grün»", "Maßband 5 m", "Sitzkissen Velours",
]
UNITS = ["Stk", "Pck", "Krt", "m", "Satz"]


def seq(cmd, n):
    """One control sequence; the parameter never ends a line or the job."""
    assert n not in (0x0A, 0x0D, 0x1A), (cmd, n)
    return b"\x1b\xff" + cmd.encode("ascii") + bytes([n])


def dos(text):
    return text.encode("cp850")


def money(cents):
    s = f"{cents // 100:,}".replace(",", ".")
    return f"{s},{cents % 100:02d}"


class Page:
    """Collects one page: job bytes and the visible text, line by line."""

    def __init__(self):
        self.job = []     # job lines (bytes, without line end)
        self.text = []    # visible text lines (str)
        self.used = 0     # layout lines used (text lines plus "V" moves)

    def line(self, parts):
        """parts: a list of bytes (sequences) and str (text runs)."""
        raw = b""
        visible = ""
        for p in parts:
            if isinstance(p, bytes):
                raw += p
            else:
                raw += dos(p)
                visible += p
        assert len(raw) <= 255, raw
        assert len(visible) <= 80, visible
        self.job.append(raw)
        self.text.append(visible)
        self.used += 1

    def down(self, n):
        """The last line moves y down n more lines ("V" n)."""
        self.job[-1] += seq("V", n)
        self.text.extend([""] * n)
        self.used += n


def visible_width(parts):
    return sum(len(p) for p in parts if isinstance(p, str))


def make_page(rng, number, pages):
    pg = Page()
    invoice = 2026000000 + number
    # Head: initialise, line height, headline font, elite and condensed print.
    pg.line([seq("I", 0), seq("Z", 68), seq("S", 190), f"RECHNUNG {invoice}", seq("S", 0),
             f"{'Seite ' + str(number) + ' von ' + str(pages):>40}"])
    pg.line([seq("B", 1), "Drukkomat Bürobedarf GmbH · Hauptstraße 12 · 50667 Köln", seq("B", 0)])
    pg.line([seq("S", 0x04), "USt-IdNr. DE123456789 · Amtsgericht Köln HRB 4711 · Geschäftsführer: J. Müller",
             seq("S", 0)])
    pg.down(1)
    pg.line([seq("S", 0x20), "KUNDE", seq("S", 0), "  ", seq("S", 0x24), "NR", seq("S", 0),
             f"  {rng.randint(10000, 99999)}"])
    pg.line([seq("R", 11), f"Firma {rng.choice(['Schäfer', 'Bäcker', 'Größmann', 'Jürgens', 'Özdemir'])} & Söhne KG"])
    pg.line([f"Lindenallee {rng.randint(1, 200)}, {rng.randint(10000, 99999)} Düsseldorf", seq("R", 1)])
    pg.line([seq("S", 200), seq("S", 201), seq("X", 7),
             f"Datum: {rng.randint(1, 28):02d}.{rng.randint(1, 12):02d}.2026   Lieferschein {rng.randint(100000, 999999)}"])
    pg.down(1)
    pg.line([seq("H", 80), seq("S", 0x90), "Pos  Artikel                         Menge Einh    Einzelpreis        Betrag",
             seq("S", 0)])
    pg.line(["─" * 80])
    body_end = LINES_PER_PAGE - 9  # room for the foot below
    total = 0
    pos = 1
    while pg.used < body_end:
        qty = rng.randint(1, 250)
        price = rng.randint(19, 99999)
        amount = qty * price
        total += amount
        art = rng.choice(ARTICLES)
        unit = rng.choice(UNITS)
        parts = [f"{pos:3d}  ", seq("S", 0x10) if pos % 7 == 0 else seq("S", 0), f"{art:<30}", seq("S", 0),
                 f"  {qty:5d} {unit:<4} {money(price):>14} {money(amount):>14}"]
        if pos % 5 == 0:
            parts.insert(0, seq("H", 80))
        if pos % 9 == 0:  # the article underlined (and bold on every 7th)
            parts[1] = seq("S", 0x90 if pos % 7 == 0 else 0x80)
        assert visible_width(parts) <= 80
        pg.line(parts)
        pos += 1
    pg.line(["─" * 80])
    pg.line([f"{KNOWN_LINE} {number}", " " * 36, seq("S", 0x10), f"{money(total):>16}", seq("S", 0)])
    pg.line([seq("S", 0x04), f"zzgl. 19 % USt. {money(total * 19 // 100):>20}   Zahlbar innerhalb 14 Tagen ohne Abzug.",
             seq("S", 0)])
    pg.line([UMLAUT_LINE])
    pg.line(["Bankverbindung: Sparkasse KölnBonn · IBAN DE12 3705 0198 0000 4711 00"])
    code = f"RE{invoice}P{number:04d}"
    pg.line(["Beleg: ", seq("C", len(code)) + code.encode("ascii")])
    pg.line([seq("R", 41), "Vielen Dank für Ihren Auftrag! «Gruß»"])
    pg.line([seq("R", 1), seq("S", 0x20), seq("B", 1), "ENDE", seq("B", 0), seq("S", 0)])
    assert pg.used == LINES_PER_PAGE - 1, pg.used
    # The last line of the page: a page break for every page but the last.
    pg.line([f"{'-' * 30} {number:>6} {'-' * 30}"] + ([seq("F", 0)] if number < pages else []))
    assert pg.used == LINES_PER_PAGE
    return pg


def write(outdir, pages):
    rng = random.Random(4711)
    job = bytearray()
    text = []
    for n in range(1, pages + 1):
        pg = make_page(rng, n, pages)
        for raw in pg.job:
            job += raw + b"\r\n"
        text.append("\n".join(pg.text) + "\n")
    # The same visible text for the peers; box lines in their ANSI form.
    plain = "\f".join(text).replace("─", "-")
    base = os.path.join(outdir, f"invoice-{pages}")
    with open(base + ".job", "wb") as f:
        f.write(job)
    with open(base + ".latin1.txt", "wb") as f:
        f.write(plain.encode("latin-1"))
    with open(base + ".utf8.txt", "wb") as f:
        f.write(plain.encode("utf-8"))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    sizes = [int(a) for a in sys.argv[2:]] or [1, 100, 2000]
    for n in sizes:
        write(outdir, n)


if __name__ == "__main__":
    main()
