#!/usr/bin/env python3
"""Billing run: thousands of one-page invoice jobs through the real headless
server, dropped into the job folder at once.

  bench/billing_run.py [--binary PATH] [--scenarios pdf,mail,memory,cups]
                       [--jobs N] [--memory-jobs M] [--cups-jobs C]
                       [--curve N1,N2,...] [--check all|K] [--work DIR]

Scenarios (each in a fresh temporary program folder, server started with
/NOGUI, QT_QPA_PLATFORM=offscreen):

  pdf     N jobs over two slots with "KORVAL PDF-Drucker" (odd numbers to
          slot 1, even ones to slot 2); outputs in PDFs/
  mail    N jobs for one "KORVAL Email-Versand" slot, each with its side
          file (TXTnnnnn.1: NUMMER= and BELEGART=, RECHNUNG for odd numbers,
          PAKET for even ones); outputs in MailSend/ (PDF and text copy)
  memory  as pdf with M jobs (default 5,000): the peak memory with all of
          them waiting
  cups    C jobs for one slot printing to a raw queue of a private CUPS
          scheduler (own cupsd, Unix socket, a loopback listener standing in
          for the printer; needs root, cupsd and group lp)

Every job is the one-page invoice of bench/make_jobs.py with its invoice
number replaced by a number of its own ("RECHNUNG 2026nnnnnn"). Before the
jobs are dropped a single probe job is printed, so the start-up delay of 25
ticks is over and not part of the measurement; the probe's output is left
out of every figure. The jobs are written into a staging folder first and
renamed into the job folder, so the host's writing is not measured either.

Figures per scenario:
  drop -> last     from the moment all jobs are in the job folder to the
                   last output (includes the listing: a job is listed once it
                   has been unchanged for the settle time, "Ruhezeit", 2 s)
  first -> last    from the first output to the last one; jobs/s is
                   (jobs - 1) / this time
  peak memory      VmHWM of the server process, read before it is stopped
  server CPU       user + system time of the server during the run, and
                   per job (on a machine busy with other work the wall-time
                   rate falls while the CPU per job stays)

Output times are the modification times of the output files (for CUPS the
moment the listener has the whole job). Checks: every job's output exists
exactly once (its number found once over all outputs, nothing else in the
output folders, no job or side file left), the output order alternates
between the two PDF slots, and every PDF passes qpdf --check and holds its
job's number through pdftotext (all of them, or a sample of K with
--check K: the count and the names are checked for all).

--curve 1000,5000,10000,20000 runs the pdf, mail and memory scenarios named
in --scenarios once per size (each with a fresh server and program folder)
and adds a table per scenario: CPU per job, its ratio to the first size's
CPU per job, rate, peak memory and the load average around each run. The
ratio is the figure that shows whether the cost per job stays flat; the
rate depends on what else the machine is doing.

--binary runs another build of the server, for instance one of an older
commit for the figures with the old pacing (one job per tick: use a small
--jobs, 2,000 jobs take about 17 minutes then).
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TEMPLATE_NUMBER = b"RECHNUNG 2026000001"
TEMPLATE_CODE = b"RE2026000001P0001"
MARKER = re.compile(r"RECHNUNG\s+2026(\d{6})")
PROBE = 0
PDF_PRINTER = "KORVAL PDF-Drucker"
MAIL_PRINTER = "KORVAL Email-Versand"
QUEUE = "BenchQueue"

sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
from privatecups import PrivateCups  # noqa: E402


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# --- jobs -------------------------------------------------------------------

def invoice_template(work):
    """The one-page invoice of the deterministic generator."""
    gen = os.path.join(work, "gen")
    os.makedirs(gen, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "make_jobs.py"), gen, "1"], check=True)
    with open(os.path.join(gen, "invoice-1.job"), "rb") as f:
        data = f.read()
    assert data.count(TEMPLATE_NUMBER) == 1 and data.count(TEMPLATE_CODE) == 1, "generator changed"
    return data


def job_bytes(template, k):
    return template.replace(TEMPLATE_NUMBER, b"RECHNUNG 2026%06d" % k).replace(
        TEMPLATE_CODE, b"RE2026%06dP0001" % k)


def job_name(k, ext):
    return f"SPL{k:05d}.{ext}"


def mail_side(k):
    """Side file text and the mail name the server makes of it."""
    if k % 2 == 1:
        nummer, belegart, name = f"{k:05d}/26", "RECHNUNG", f"R26{k:05d}"
    else:
        nummer, belegart, name = f"{k:05d}", "PAKET", f"P{k:05d}00"
    text = f"EMAIL=kunde{k}@example.com\r\nNUMMER={nummer}\r\nBELEGART={belegart}\r\n"
    return text.encode("ascii"), name


def write_ini(folder, printers):
    lines = ["[Konfiguration-1]"] + [f"ND-{n}={p}" for n, p in enumerate(printers, 1)]
    with open(os.path.join(folder, "KOR_DKX.INI"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))


# --- the private CUPS scheduler ----------------------------------------------

class Listener:
    """Loopback printer: each connection is one job, kept with its arrival."""

    def __init__(self, folder):
        self.folder = folder
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.jobs = []  # (arrival time, file)
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            chunks = []
            conn.settimeout(0.5)
            while not self.stopping:
                try:
                    b = conn.recv(65536)
                except socket.timeout:
                    continue
                if not b:
                    break
                chunks.append(b)
            conn.close()
            data = b"".join(chunks)
            if not data:
                continue  # the backend's connection test
            t = time.time()
            path = os.path.join(self.folder, f"job{len(self.jobs) + 1:05d}.pdf")
            with open(path, "wb") as f:
                f.write(data)
            self.jobs.append((t, path))

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


class Cups:
    """A private scheduler with one raw queue; its printer is a loopback
    listener that keeps every job."""

    def __init__(self):
        self.scheduler = PrivateCups()
        self.socket = self.scheduler.socket
        self.listener = None
        try:
            self.capture = str(self.scheduler.folder / "capture")
            os.makedirs(self.capture)
            # The listener runs before the queue exists (the backend would wait).
            self.listener = Listener(self.capture)
            self.scheduler.add_queue(QUEUE, device=f"socket://127.0.0.1:{self.listener.port}")
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.listener:
            self.listener.stop()
        self.scheduler.stop()


# --- the server --------------------------------------------------------------

def proc_status(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                k, _, v = line.partition(":")
                values[k] = v.strip()
    except OSError:
        pass
    return values


def proc_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    def __init__(self, binary, folder, env_extra):
        env = dict(os.environ)
        env.pop("PRINTER", None)
        env.pop("LPDEST", None)
        env["QT_QPA_PLATFORM"] = "offscreen"
        env.update(env_extra)
        self.err = open(os.path.join(folder, ".stderr"), "wb")
        self.proc = subprocess.Popen([binary, "/NOGUI"], cwd=folder, env=env, stdout=self.err, stderr=self.err)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()
        return self.proc.returncode


def wait_until(cond, timeout, server=None, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        if server is not None and server.proc.poll() is not None:
            raise RuntimeError(f"the server ended ({server.proc.returncode})")
        time.sleep(step)
    return cond()


def pdf_markers(path):
    """(qpdf --check passed, numbers found by pdftotext)."""
    q = subprocess.run(["qpdf", "--check", path], capture_output=True)
    t = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True).stdout.decode(
        "utf-8", errors="replace")
    return q.returncode == 0, [int(m) for m in MARKER.findall(t)]


# --- one scenario ------------------------------------------------------------

def run_scenario(kind, n, args, template, cups=None):
    folder = tempfile.mkdtemp(prefix=f"dkx-billing-{kind}-", dir=args.work)
    jobs = os.path.join(folder, "DruJobs")
    stage = os.path.join(folder, "stage")
    os.makedirs(jobs)
    os.makedirs(stage)
    result = {"scenario": kind, "jobs": n, "problems": []}
    problems = result["problems"]

    if kind in ("pdf", "memory"):
        write_ini(folder, [PDF_PRINTER, PDF_PRINTER])
        out_dir = os.path.join(folder, "PDFs")
        slot_of = lambda k: 1 if k % 2 == 1 else 2
    elif kind == "mail":
        write_ini(folder, [MAIL_PRINTER])
        out_dir = os.path.join(folder, "MailSend")
        slot_of = lambda k: 1
    else:
        write_ini(folder, [QUEUE])
        out_dir = cups.capture
        slot_of = lambda k: 1

    # Staged jobs (and side files), renamed into the job folder at once.
    staged_side, staged_jobs = [], []
    expected_mail = {}
    for k in [PROBE] + list(range(1, n + 1)):
        name = job_name(k, slot_of(k) if k else 1)
        if kind == "mail":
            side, mail = mail_side(k)
            expected_mail[k] = mail
            sname = "TXT" + name[3:]
            with open(os.path.join(stage, sname), "wb") as f:
                f.write(side)
            staged_side.append(sname)
        with open(os.path.join(stage, name), "wb") as f:
            f.write(job_bytes(template, k))
        staged_jobs.append(name)

    def drop(names):
        for nm in names:
            os.rename(os.path.join(stage, nm), os.path.join(jobs, nm))

    env = {"CUPS_SERVER": cups.socket if cups else "/nonexistent/cups.sock"}
    server = Server(args.binary, folder, env)
    pid = server.proc.pid
    try:
        # The probe: once it is out, the start-up delay is over.
        drop(staged_side[:1])
        drop(staged_jobs[:1])
        probe_out = lambda: (len(cups.listener.jobs) >= 1) if cups else (
            os.path.isdir(out_dir) and any(e.name.endswith(".pdf") for e in os.scandir(out_dir)))
        if not wait_until(lambda: probe_out() and not os.path.exists(os.path.join(jobs, staged_jobs[0])), 90,
                          server):
            raise RuntimeError("the probe job did not come out within 90 s")
        before = set(os.listdir(out_dir)) if not cups else set()
        before_pdfs = sum(1 for nm in before if nm.endswith(".pdf"))
        cpu0 = proc_cpu(pid)

        drop(staged_side[1:])
        drop(staged_jobs[1:])
        t_drop = time.time()
        log(f"[{kind}] {n} jobs dropped")

        def left():
            return sum(1 for e in os.scandir(jobs) if e.name.upper().startswith("SPL"))

        def outputs():
            if cups:
                return len(cups.listener.jobs) - 1
            return sum(1 for e in os.scandir(out_dir) if e.name.endswith(".pdf")) - before_pdfs

        last_progress, last_count = time.time(), -1
        peak_rss = 0
        while True:
            count, remaining = outputs(), left()
            peak_rss = max(peak_rss, int(proc_status(pid).get("VmRSS", "0 kB").split()[0]))
            if count >= n and remaining == 0:
                break
            if count != last_count:
                last_progress, last_count = time.time(), count
            if time.time() - last_progress > args.stall:
                problems.append(f"no progress for {args.stall} s: {count} of {n} out, {remaining} jobs left")
                break
            if server.proc.poll() is not None:
                problems.append(f"the server ended ({server.proc.returncode})")
                break
            time.sleep(0.25)
        if cups:
            # The listener may still be receiving: wait for every job.
            wait_until(lambda: outputs() >= n, 30)
        t_done = time.time()
        status = proc_status(pid)
        result["peak_mib"] = int(status.get("VmHWM", "0 kB").split()[0]) / 1024
        result["cpu_s"] = proc_cpu(pid) - cpu0
    finally:
        rc = server.stop()
    if rc != 0:
        problems.append(f"server exit status {rc}")

    # Output times and the check of every output.
    if cups:
        outs = [(t, p) for t, p in cups.listener.jobs[1:]]
    else:
        names = sorted(nm for nm in os.listdir(out_dir) if nm.endswith(".pdf") and nm not in before)
        outs = [(os.stat(os.path.join(out_dir, nm)).st_mtime, os.path.join(out_dir, nm)) for nm in names]
    if not outs:
        problems.append("no output")
        return result
    times = sorted(t for t, _ in outs)
    result["drop_to_last_s"] = times[-1] - t_drop
    result["first_to_last_s"] = times[-1] - times[0]
    result["rate"] = (len(times) - 1) / result["first_to_last_s"] if result["first_to_last_s"] > 0 else 0.0
    result["outputs"] = len(outs)

    left_over = [nm for nm in os.listdir(jobs) if nm.upper().startswith(("SPL", "TXT"))]
    if left_over:
        problems.append(f"{len(left_over)} job or side files left, e.g. {left_over[:3]}")
    if len(outs) != n:
        problems.append(f"{len(outs)} outputs for {n} jobs")

    if kind == "mail":
        want = {expected_mail[k] + ext for k in range(1, n + 1) for ext in (".pdf", ".txt")}
        have = set(os.listdir(out_dir)) - before - {expected_mail[PROBE] + ".txt"}
        if have != want:
            problems.append(f"MailSend: {len(want - have)} missing, {len(have - want)} unexpected")
        for k in random.Random(1).sample(range(1, n + 1), min(n, 50)):
            with open(os.path.join(out_dir, expected_mail[k] + ".txt"), "rb") as f:
                if mail_side(k)[0] != f.read():
                    problems.append(f"text copy of job {k} differs")
                    break
        for other in ("MailSig", "PDFs"):
            extra = os.listdir(os.path.join(folder, other))
            if extra:
                problems.append(f"{other} holds {len(extra)} files")

    # Every job's number exactly once; qpdf --check on all or a sample.
    paths = [p for _, p in outs]
    sample = set(paths) if args.check == "all" else set(random.Random(2).sample(paths, min(len(paths), int(args.check))))
    found = {}
    bad = []
    order = []
    log(f"[{kind}] checking {len(paths)} outputs ({len(sample)} with qpdf --check)")

    def check(path):
        if path in sample:
            return pdf_markers(path)
        t = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True).stdout.decode(
            "utf-8", errors="replace")
        return True, [int(m) for m in MARKER.findall(t)]

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, (ok, nums) in zip(paths, pool.map(check, paths)):
            if not ok:
                bad.append(path)
            if len(set(nums)) != 1:
                problems.append(f"{os.path.basename(path)}: job numbers {sorted(set(nums))}")
                continue
            found.setdefault(nums[0], []).append(path)
            order.append(nums[0])
    if bad:
        problems.append(f"qpdf --check failed on {len(bad)}: {[os.path.basename(b) for b in bad[:3]]}")
    missing = [k for k in range(1, n + 1) if k not in found]
    twice = [k for k, v in found.items() if len(v) > 1]
    if missing or twice or PROBE in found:
        problems.append(f"job numbers: {len(missing)} missing, {len(twice)} more than once")
    if kind == "mail":
        for k, ps in found.items():
            if os.path.basename(ps[0]) != expected_mail[k] + ".pdf":
                problems.append(f"job {k} came out as {os.path.basename(ps[0])}")
                break
    if kind in ("pdf", "memory"):
        # PDF names count up in output order: the slots must alternate.
        slots = [slot_of(k) for k in order]
        breaks = sum(1 for a, b in zip(slots, slots[1:]) if a == b)
        result["round_robin"] = "alternating" if breaks == 0 else f"{breaks} repeats"
        if breaks:
            problems.append(f"round robin broken {breaks} times")
    result["checked_qpdf"] = len(sample)
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        result["folder"] = folder
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "kor_dkx"))
    ap.add_argument("--scenarios", default="pdf,mail,memory,cups")
    ap.add_argument("--jobs", type=int, default=2000, help="jobs of the pdf and mail runs")
    ap.add_argument("--memory-jobs", type=int, default=5000)
    ap.add_argument("--cups-jobs", type=int, default=200)
    ap.add_argument("--curve", help="comma-separated job counts for the pdf, mail and memory scenarios")
    ap.add_argument("--check", default="all", help="'all', or the number of PDFs sampled for qpdf --check")
    ap.add_argument("--stall", type=float, default=60, help="seconds without a new output that end a run")
    ap.add_argument("--work", help="folder for the program folders (default: the system's temporary folder)")
    ap.add_argument("--keep", action="store_true", help="keep the program folders")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"missing {args.binary}: build the target kor_dkx or give --binary")
    for tool in ("qpdf", "pdftotext"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}")
    if args.check != "all" and not args.check.isdigit():
        sys.exit("--check takes 'all' or a number")
    if args.work:
        os.makedirs(args.work, exist_ok=True)
    curve = []
    if args.curve:
        try:
            curve = [int(x) for x in args.curve.split(",") if x.strip()]
        except ValueError:
            sys.exit("--curve takes job counts separated by commas")
        if not curve or min(curve) < 1:
            sys.exit("--curve takes job counts separated by commas")

    tmp = tempfile.TemporaryDirectory(prefix="dkx-billing-")
    template = invoice_template(tmp.name)
    sizes = {"pdf": args.jobs, "mail": args.jobs, "memory": args.memory_jobs, "cups": args.cups_jobs}
    targets = {"pdf": 100, "mail": 100, "cups": 10}
    results = []
    for kind in [s.strip() for s in args.scenarios.split(",") if s.strip()]:
        if kind not in sizes:
            sys.exit(f"unknown scenario {kind}")
        if curve and kind in ("pdf", "mail", "memory"):
            for n in curve:
                load0 = os.getloadavg()[0]
                r = run_scenario(kind, n, args, template)
                r["load"] = (load0, os.getloadavg()[0])
                r["curve"] = True
                results.append(r)
            continue
        cups = None
        try:
            if kind == "cups":
                try:
                    cups = Cups()
                except (RuntimeError, OSError, KeyError) as ex:
                    results.append({"scenario": kind, "jobs": sizes[kind], "problems": [f"skipped: {ex}"]})
                    continue
            results.append(run_scenario(kind, sizes[kind], args, template, cups))
        finally:
            if cups:
                cups.close()

    print(f"Server: {args.binary}; {os.cpu_count()} CPUs")
    print(f"{'scenario':<10}{'jobs':>7}{'drop->last s':>14}{'first->last s':>15}{'jobs/s':>9}"
          f"{'peak MiB':>10}{'CPU s':>8}{'CPU ms/job':>11}  checks")
    failed = False
    for r in results:
        if "rate" not in r:
            print(f"{r['scenario']:<10}{r['jobs']:>7}  " + "; ".join(r["problems"]))
            failed = True
            continue
        checks = "ok" if not r["problems"] else "; ".join(r["problems"])
        extra = f" (round robin {r['round_robin']})" if "round_robin" in r else ""
        print(f"{r['scenario']:<10}{r['jobs']:>7}{r['drop_to_last_s']:>14.2f}{r['first_to_last_s']:>15.2f}"
              f"{r['rate']:>9.1f}{r['peak_mib']:>10.1f}{r['cpu_s']:>8.2f}{1000 * r['cpu_s'] / r['jobs']:>11.1f}  {checks}{extra}"
              f"{'; qpdf on ' + str(r['checked_qpdf']) if r['checked_qpdf'] != r['outputs'] else ''}")
        failed = failed or bool(r["problems"])
    for kind in dict.fromkeys(r["scenario"] for r in results if r.get("curve")):
        rows = [r for r in results if r.get("curve") and r["scenario"] == kind and "rate" in r]
        if not rows:
            continue
        base = rows[0]["cpu_s"] / rows[0]["jobs"]
        print()
        print(f"Curve, {kind}:")
        print(f"{'jobs':>7}{'CPU ms/job':>11}{'x first':>9}{'jobs/s':>9}{'peak MiB':>10}{'load before/after':>19}  checks")
        for r in rows:
            per_job = r["cpu_s"] / r["jobs"]
            ratio = per_job / base if base > 0 else 0.0
            checks = "ok" if not r["problems"] else "; ".join(r["problems"])
            print(f"{r['jobs']:>7}{1000 * per_job:>11.2f}{ratio:>9.2f}{r['rate']:>9.1f}{r['peak_mib']:>10.1f}"
                  f"{r['load'][0]:>10.1f} / {r['load'][1]:<6.1f}  {checks}")
    print()
    print("Targets:")
    for r in results:
        if "rate" not in r:
            continue
        if r["scenario"] in targets:
            t = targets[r["scenario"]]
            print(f"  {r['scenario']}: {r['rate']:.1f} jobs/s (target {t}): {'met' if r['rate'] >= t else 'MISSED'}")
        if r["scenario"] == "memory":
            print(f"  peak memory with {r['jobs']} jobs waiting: {r['peak_mib']:.1f} MiB (target < 100): "
                  f"{'met' if r['peak_mib'] < 100 else 'MISSED'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
