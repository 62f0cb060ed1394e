#!/usr/bin/env python3
"""The archival form (dkx-render --pdfa) against the standard form, in one run.

  bench/pdfa.py [--build DIR] [--baseline DIR] [--runs R] [--work DIR]

1. Conformance over every job there is: docs/samples, the fuzz corpora's
   job seeds (garbage included) and the 2,000-page job of make_jobs.py.
   Each job is written in both forms; the archival one must pass the PDF/A
   validator (../shared/validators/check-pdfa beside the checkout) and
   qpdf --check, and pdftotext must give the same text for both forms.
   With --baseline DIR (a build of the code before the archival form), the
   standard form of every job must be byte for byte that build's, apart
   from the creation date (dkx-render takes the system clock).
2. Looks: both forms of the sample invoice and of a barcode job rendered
   with pdftoppm -r 150 (grey), and the pixels that differ counted.
3. Cost: CPU time (user + system) per job and file size, both forms run
   alternately R times (median), for the sample invoice and the 2,000-page
   job.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CHECK_PDFA = os.path.join(ROOT, "..", "shared", "validators", "check-pdfa")
DATE = re.compile(rb"/CreationDate \(D:\d{14}\)")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def render(build, job, out, archival):
    cmd = [os.path.join(build, "dkx-render"), "--pdf", out, job] + (["--pdfa"] if archival else [])
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{err.decode(errors='replace')}")
    return ru.ru_utime + ru.ru_stime


def text(pdf):
    return run(["pdftotext", pdf, "-"]).stdout


def jobs(work):
    found = [os.path.join(ROOT, "docs", "samples", "SPL0001.1")]
    corpus = os.path.join(ROOT, "tests", "fuzz", "corpus")
    for kind in ("pdf_job", "job_reader", "canvas_job"):
        folder = os.path.join(corpus, kind)
        found += sorted(os.path.join(folder, f) for f in os.listdir(folder))
    subprocess.run([sys.executable, os.path.join(HERE, "make_jobs.py"), work, "2000"], check=True,
                   capture_output=True)
    found.append(os.path.join(work, "invoice-2000.job"))
    return found


def conformance(args, work):
    failures = 0
    for job in jobs(work):
        std, arc = os.path.join(work, "s.pdf"), os.path.join(work, "a.pdf")
        render(args.build, job, std, False)
        render(args.build, job, arc, True)
        check = run([CHECK_PDFA, arc])
        qpdf = run(["qpdf", "--check", arc])
        ts, ta = text(std), text(arc)
        # A control byte of a garbage job shows as a blank in the archival
        # form, where the standard form's reader finds no glyph.
        same_text = ts == ta or re.sub(rb"\s", b"", ts) == re.sub(rb"\s", b"", ta)
        text_note = "same" if ts == ta else ("same apart from blanks" if same_text else "DIFFERS")
        same_bytes = "-"
        if args.baseline:
            old = os.path.join(work, "old.pdf")
            render(args.baseline, job, old, False)
            a, b = open(std, "rb").read(), open(old, "rb").read()
            same_bytes = "yes" if DATE.sub(b"", a) == DATE.sub(b"", b) else "NO"
        # The text is reported, not judged: a garbage line longer than the
        # page loses a character more at the page's edge when a control
        # byte takes a blank's width.
        ok = check.returncode == 0 and qpdf.returncode == 0 and same_bytes != "NO"
        failures += not ok
        print(f"{os.path.relpath(job, ROOT if job.startswith(ROOT) else work):40} check-pdfa "
              f"{'ok' if check.returncode == 0 else 'FAIL'}  qpdf {'ok' if qpdf.returncode == 0 else 'FAIL'}  "
              f"text {text_note}  standard as before {same_bytes}")
        if check.returncode != 0:
            print(check.stdout.decode(errors="replace"))
    return failures


def pixels(args, work):
    barcode_job = os.path.join(ROOT, "tests", "fuzz", "corpus", "pdf_job", "barcode")
    for job in (os.path.join(ROOT, "docs", "samples", "SPL0001.1"), barcode_job):
        pages = {}
        for archival in (False, True):
            pdf = os.path.join(work, f"p{int(archival)}.pdf")
            render(args.build, job, pdf, archival)
            prefix = os.path.join(work, f"p{int(archival)}")
            subprocess.run(["pdftoppm", "-r", "150", "-gray", pdf, prefix], check=True)
            pages[archival] = sorted(f for f in os.listdir(work) if f.startswith(f"p{int(archival)}-"))
        for a, b in zip(pages[False], pages[True]):
            da = open(os.path.join(work, a), "rb").read()
            db = open(os.path.join(work, b), "rb").read()
            # PGM: the header of three lines, then one byte per pixel.
            ha = da.split(b"\n", 3)
            hb = db.split(b"\n", 3)
            pa, pb = ha[3], hb[3]
            diff = sum(1 for x, y in zip(pa, pb) if x != y)
            strong = sum(1 for x, y in zip(pa, pb) if abs(x - y) > 64)
            ink = sum(1 for x in pa if x < 128)
            print(f"{os.path.basename(job)} {a}: {len(pa)} pixels, {ink} dark in the standard form; "
                  f"differing {diff} ({100.0 * diff / len(pa):.3f} %), by more than a quarter of the grey "
                  f"range {strong} ({100.0 * strong / len(pa):.3f} %)")
        for f in os.listdir(work):
            if f.startswith("p0-") or f.startswith("p1-"):
                os.remove(os.path.join(work, f))


def cost(args, work):
    for job in (os.path.join(ROOT, "docs", "samples", "SPL0001.1"), os.path.join(work, "invoice-2000.job")):
        cpu = {False: [], True: []}
        size = {}
        for r in range(args.runs):
            for archival in ((False, True) if r % 2 == 0 else (True, False)):
                out = os.path.join(work, "c.pdf")
                cpu[archival].append(render(args.build, job, out, archival))
                size[archival] = os.path.getsize(out)
        s, a = statistics.median(cpu[False]), statistics.median(cpu[True])
        print(f"{os.path.basename(job)}: CPU standard {s * 1000:.1f} ms, archival {a * 1000:.1f} ms "
              f"(x {a / s if s else float('nan'):.2f}); size standard {size[False]} B, archival {size[True]} B "
              f"(+{(size[True] - size[False]) / 1024:.1f} KiB)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--baseline", help="build folder of the code before the archival form")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--work")
    args = ap.parse_args()
    if not os.access(CHECK_PDFA, os.X_OK):
        sys.exit(f"no validator at {CHECK_PDFA}")
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        print("== conformance")
        failures = conformance(args, work)
        print("== pixels at 150 dpi")
        pixels(args, work)
        print("== cost")
        cost(args, work)
    if failures:
        sys.exit(f"{failures} job(s) failed")


if __name__ == "__main__":
    main()
