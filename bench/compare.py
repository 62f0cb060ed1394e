#!/usr/bin/env python3
"""Whole-process comparison: dkx-render --pdf against the tools a Linux user
would pick for the same text, and against the zlib floor.

  bench/compare.py [--build DIR] [--pages N] [--runs R] [--work DIR]

Contenders, run alternately in one run (the order rotates every round, so
load from other processes on the machine falls on all of them alike):

  dkx-render          DIR/dkx-render --pdf OUT JOB
  enscript+ps2pdf     enscript (Latin-1, 68 lines, no header) | ps2pdf
  a2ps+ps2pdf         a2ps (Latin-1, one page per sheet, 80 columns) | ps2pdf
  texttopdf           cups-filters' filter run standalone, CHARSET=utf-8
  zlib floor          DIR/bench/zfloor deflate: level-9 compression of exactly
                      the streams that dkx-render's PDF holds, one thread

For each: medians of wall time, CPU time (user + system of the process and
its children) and peak resident memory (the largest process of a pipeline),
bytes per page, and the ratios to dkx-render. Every PDF is checked with
qpdf --check and must show the known line and the umlaut line through
pdftotext. The job comes from bench/make_jobs.py (fixed seed).

Needs the peers: scripts/install-bench-deps.sh.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KNOWN = "Zwischensumme Seite 1"
UMLAUT = "Grüße aus Köln: Bürostühle, Übergrößen, Äpfel & Öl"
TEXTTOPDF = "/usr/lib/cups/filter/texttopdf"


def run_measured(cmd):
    """Runs a shell command; returns (wall s, cpu s, peak KiB, stdout)."""
    t0 = time.monotonic()
    p = subprocess.Popen(["/bin/sh", "-c", cmd], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"failed ({p.returncode}): {cmd}\n{err.decode(errors='replace')}")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss, out.decode(errors="replace")


def check_pdf(path):
    """qpdf --check, pdftotext finds the known and the umlaut line; pages."""
    notes = []
    q = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    if q.returncode != 0:
        notes.append("qpdf --check FAILED")
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True).stdout.decode(
        "utf-8", errors="replace")
    # Words may come out with single or several blanks between them.
    squeezed = " ".join(text.split())
    if KNOWN not in squeezed:
        notes.append("known line missing")
    if UMLAUT not in squeezed:
        notes.append("umlaut line missing")
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    pages = next((int(l.split()[1]) for l in info.splitlines() if l.startswith("Pages:")), 0)
    return pages, notes


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build folder with dkx-render and bench/zfloor")
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", help="folder for jobs and outputs (default: a temporary one)")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    dkx = os.path.join(build, "dkx-render")
    zfloor = os.path.join(build, "bench", "zfloor")
    for tool in (dkx, zfloor):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build the targets dkx-render and zfloor")
    for tool in ("enscript", "a2ps", "ps2pdf", "qpdf", "pdftotext", "pdfinfo"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode != 0:
            sys.exit(f"missing {tool}: run scripts/install-bench-deps.sh")
    if not os.access(TEXTTOPDF, os.X_OK):
        sys.exit(f"missing {TEXTTOPDF}: run scripts/install-bench-deps.sh")

    tmp = None
    work = args.work
    if not work:
        tmp = tempfile.TemporaryDirectory(prefix="dkx-compare-")
        work = tmp.name
    os.makedirs(work, exist_ok=True)
    n = args.pages
    base = os.path.join(work, f"invoice-{n}")
    if not os.path.exists(base + ".job"):
        subprocess.run([sys.executable, os.path.join(HERE, "make_jobs.py"), work, str(n)], check=True)
    job, latin1, utf8 = base + ".job", base + ".latin1.txt", base + ".utf8.txt"

    # The floor's input: the inflated streams of our own PDF (untimed).
    first = os.path.join(work, "dkx-first.pdf")
    subprocess.run([dkx, "--pdf", first, job], check=True)
    samples = os.path.join(work, "samples.bin")
    subprocess.run([zfloor, "extract", first, samples], check=True, capture_output=True)

    out = {k: os.path.join(work, f"out-{k}.pdf") for k in ("dkx", "enscript", "a2ps", "texttopdf", "floor")}
    q = lambda p: "'" + p.replace("'", "'\\''") + "'"
    contenders = [
        ("dkx", "dkx-render --pdf", f"{q(dkx)} --pdf {q(out['dkx'])} {q(job)}"),
        ("enscript", "enscript + ps2pdf",
         f"enscript -q -B -L 69 --media=A4 -X latin1 -f Courier10 -o - {q(latin1)} | ps2pdf - {q(out['enscript'])}"),
        ("a2ps", "a2ps + ps2pdf",
         f"a2ps -q -1 -B --borders=no -l 80 -X latin1 --medium=A4 -o - {q(latin1)} 2>/dev/null"
         f" | ps2pdf - {q(out['a2ps'])}"),
        ("texttopdf", "texttopdf",
         f"CHARSET=utf-8 {TEXTTOPDF} 1 bench bench 1 'lpi=7' {q(utf8)} > {q(out['texttopdf'])}"),
        ("floor", "zlib floor (1 thread)", f"{q(zfloor)} deflate {q(samples)} {q(out['floor'])}"),
    ]
    wall = {k: [] for k, _, _ in contenders}
    cpu = {k: [] for k, _, _ in contenders}
    peak = {k: [] for k, _, _ in contenders}
    compress_only = []
    for r in range(args.runs):
        order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
        for key, _, cmd in order:
            w, c, m, stdout = run_measured(cmd)
            wall[key].append(w)
            cpu[key].append(c)
            peak[key].append(m)
            if key == "floor":
                compress_only.append(float(stdout.split("compressing: ")[1].split()[0]))
        print(f"round {r + 1}/{args.runs} done", file=sys.stderr)

    med = lambda xs: statistics.median(xs)
    pages = {}
    notes = {}
    for key, _, _ in contenders:
        if key == "floor":
            continue
        pages[key], notes[key] = check_pdf(out[key])

    print(f"Job: {n} pages, {os.path.getsize(job)} bytes; {args.runs} alternating rounds; "
          f"{os.cpu_count()} CPUs; medians")
    print(f"{'contender':<24}{'wall s':>9}{'CPU s':>9}{'peak MiB':>10}{'pages':>7}{'bytes/page':>12}"
          f"{'wall/dkx':>10}{'CPU/dkx':>9}  checks")
    dw, dc = med(wall["dkx"]), med(cpu["dkx"])
    for key, label, _ in contenders:
        size = os.path.getsize(out[key])
        bpp = f"{size / pages[key]:.0f}" if pages.get(key) else "-"
        check = "-" if key == "floor" else ("ok" if not notes[key] else "; ".join(notes[key]))
        print(f"{label:<24}{med(wall[key]):>9.2f}{med(cpu[key]):>9.2f}{med(peak[key]) / 1024:>10.1f}"
              f"{pages.get(key, '-'):>7}{bpp:>12}{med(wall[key]) / dw:>10.2f}{med(cpu[key]) / dc:>9.2f}  {check}")
    floor_c = max(med(compress_only), 1e-6)  # a one-page job compresses in microseconds
    print(f"zlib floor, CPU time of the compression alone (inside the floor process): {floor_c:.2f} s")
    print()
    print("Targets:")
    r1 = dc / floor_c
    r1p = dc / med(cpu["floor"])
    print(f"  dkx-render CPU / floor compression alone = {r1:.2f} (target <= 1.5): {'met' if r1 <= 1.5 else 'MISSED'}")
    print(f"  dkx-render CPU / floor process CPU        = {r1p:.2f}")
    r3 = dw / floor_c
    print(f"  stretch: dkx-render wall / floor compression alone = {r3:.2f} (below 1 with the second core): "
          f"{'met' if r3 < 1 else 'not met'}")
    r2w = med(wall["enscript"]) / dw
    r2c = med(cpu["enscript"]) / dc
    print(f"  enscript+ps2pdf / dkx-render: wall {r2w:.2f}x, CPU {r2c:.2f}x (target >= 2): "
          f"{'met' if min(r2w, r2c) >= 2 else 'MISSED'}")
    pm = med(peak["dkx"]) / 1024
    print(f"  dkx-render peak memory {pm:.1f} MiB (target <= 64): {'met' if pm <= 64 else 'MISSED'}")
    bad = [k for k in notes if notes[k] and k == "dkx"]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
