#!/usr/bin/env python3
"""Web page latency: how fast /api/status and /metrics answer, and whether
the ticks stay on time, while the real headless server prints.

  bench/web_latency.py [--binary PATH] [--scenarios print,preview,upload,hostile]
                       [--seconds S] [--big-mb MB] [--page-lines N]
                       [--small-every S] [--preview-mb MB] [--output-pdfs N]
                       [--limit-ms MS] [--tick-limit S] [--timeout S]

Target: while a job prints, /api/status and /metrics answer within 100 ms at
the 99th percentile and the ticks (every 0.5 s) stay on time, also while
clients draw job previews.

Each scenario starts kor_dkx /NOGUI (QT_QPA_PLATFORM=offscreen) in a fresh
temporary program folder through the test helper tests/web/webserver.py,
with a password, three "KORVAL PDF-Drucker" slots and the page on a free
loopback port, and waits until the start-up delay of 25 ticks is over (the
title's running dots).

  print    for --seconds (default 20) slot 1 prints big jobs (--big-mb,
           default 4, of invoice lines: without --page-lines all on one
           page, as the tests' big job; --page-lines 60 gives pages of 60
           lines), one always waiting behind the one printing, and a small
           job is dropped for slot 3 every --small-every seconds (they print
           in turn with the big ones). One client asks /api/status and
           /metrics in turn, back to back, each over a keep-alive connection
           of its own, from the first drop until every job is out.
  preview  the same, and beforehand slot 2 is paused with a job of
           --preview-mb (default 6, no page break) listed; two logged-in
           sessions ask its preview (GET /api/slots/2/preview?job=...) in a
           loop for the whole run, each with one request at a time. The
           pictures are drawn on the server's worker threads.
  upload   the same as print, and two logged-in sessions upload costly
           pictures in a loop for the whole run, one request at a time
           each: in turn a progressive JPEG of 2970 x 2100 pixels in
           100,000 scans (2 MB) and the 170-byte head of one that claims
           8192 x 8192. Both are refused (400; 503 while the upload worker
           has four in hand), decoded on the server's upload thread.
  hostile  the same as print, with --output-pdfs (default 40,000) PDFs in
           MailSend beforehand, and for the whole run: 8 clients (127.0.2.x)
           holding 8 idle connections each, opened again when closed; 40
           clients (127.0.3.x) sending wrong logins in a loop, each one at a
           time on a fresh connection; 6 logged-in sessions listing the
           output folders (GET /api/output) in a loop from addresses of
           their own (127.0.4.x).

Figures per scenario and route:
  answers          the answers of the run; "printing" those asked while
                   slot 1 printed (the answer or the one before it showed
                   it: state in /api/status, the slot state gauge in
                   /metrics)
  p50 p99 max      latency in ms, from sending the request to having read
                   the whole answer (p99: nearest rank), over all answers
                   and over those given while slot 1 printed
and per scenario:
  random moment    the p99 of the wait of a request sent at a random
                   moment (a page polling now and then): answers come back
                   to back, so a long one covers its share of the run's
                   time however few answers it is; this is the figure a
                   short hold of the event loop shows in, the p99 of the
                   answers hides it among thousands of quick ones
  secondsSinceTick the largest value seen in /api/status and /metrics: the
                   time since the last tick began, up to 0.5 s when the
                   ticks are on time
  jobs             big and small jobs, and when the last was out
  previews         answers by status and the median time of a drawn one
  uploads          answers by status and the median time of one
  hostile clients  answers by status of the wrong logins and the listings,
                   the median time of a listing, and the idle connections
                   the server closed (for others) during the run
  server CPU       user + system time of the server during the run
  load             the 1-minute load average before and after the run
  slow answers     their number and summed time (the share of the run
                   the page was that late), and each with its moment, whether
                   slot 1 printed, and the distance to the nearest end of a
                   big job (when its file left the job folder): where to
                   look for the cause

The exit status is 1 when a p99 (of the answers of a route, or at a random
moment) exceeds --limit-ms (default 100), the largest secondsSinceTick
exceeds --tick-limit (default 1.0 s: a tick missed), an answer was not 200
or a job did not come out; so the run can serve as a check.

--binary runs another build of the server (the helper otherwise takes
build/kor_dkx, or DKX_BUILD_DIR/kor_dkx).
"""
import argparse
import http.client
import json
import math
import os
import pathlib
import select
import socket
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "web"))

import webserver  # noqa: E402
from jpegfiles import grey_jpeg  # noqa: E402
from webserver import DkxServer, big_job, small_job, start_delay_over, wait_for  # noqa: E402

PASSWORD = "Bench-Passwort 17"
PDF = "KORVAL PDF-Drucker"
ROUTES = ("/api/status", "/metrics")
PREVIEW_JOB = "SPL90001.2"


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def percentile(values, p):
    """Nearest rank: the smallest value with at least p of all at or below it."""
    s = sorted(values)
    return s[max(0, math.ceil(p * len(s)) - 1)] if s else float("nan")


def moment_percentile(durations, p):
    """The wait a request sent at a random moment of the run has at the
    percentile p. The polling client's answers follow each other, so they
    cover the run: a request that came during an answer of d ms would have
    waited up to d ms, and the share of the run in which it waits more than
    x is the sum of max(0, d - x) over all answers, over the sum of all d."""
    total = sum(durations)
    if not total:
        return float("nan")
    lo, hi = 0.0, max(durations)
    for _ in range(60):
        x = (lo + hi) / 2
        if sum(d - x for d in durations if d > x) > (1 - p) * total:
            lo = x
        else:
            hi = x
    return hi


def proc_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class KeepAlive:
    """One keep-alive connection for one route; a connection the server
    closed is opened again (counted), its time part of the answer's."""

    def __init__(self, port, path):
        self.port, self.path = port, path
        self.conn = None
        self.reconnects = 0

    def get(self):
        for attempt in range(3):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                if attempt:
                    self.reconnects += 1
            try:
                self.conn.request("GET", self.path)
                resp = self.conn.getresponse()
                body = resp.read()
                if resp.will_close:
                    self.close()
                return resp.status, body
            except (OSError, http.client.HTTPException):
                self.close()
                if attempt == 2:
                    raise
        raise AssertionError("unreachable")

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


class Previewer(threading.Thread):
    """A logged-in session that asks one job's preview again and again."""

    def __init__(self, session, slot, job, stop):
        super().__init__(daemon=True)
        self.session, self.path, self.stop = session, f"/api/slots/{slot}/preview?job={job}", stop
        self.answers = []  # (status, seconds, is a PNG)

    def run(self):
        conn = None
        while not self.stop.is_set():
            t0 = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.session.server.port, timeout=120)
                conn.request("GET", self.path, headers={"Cookie": self.session.cookie})
                resp = conn.getresponse()
                body = resp.read()
                if resp.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                self.answers.append((type(e).__name__, time.monotonic() - t0, False))
                if conn is not None:
                    conn.close()
                    conn = None
                time.sleep(0.1)
                continue
            self.answers.append((resp.status, time.monotonic() - t0, body.startswith(b"\x89PNG")))
            if resp.status != 200:
                time.sleep(0.05)
        if conn is not None:
            conn.close()


class Uploader(threading.Thread):
    """A logged-in session that uploads pictures the server must refuse,
    again and again, one request at a time."""

    FILES = None  # made once: the scans take a moment to write

    def __init__(self, session, stop):
        super().__init__(daemon=True)
        self.session, self.stop = session, stop
        if Uploader.FILES is None:
            Uploader.FILES = [grey_jpeg(2970, 2100, 100_000), grey_jpeg(8192, 8192)[:170]]
        self.answers = []  # (status, seconds)

    def run(self):
        turn = 0
        while not self.stop.is_set():
            data = Uploader.FILES[turn % 2]
            turn += 1
            t0 = time.monotonic()
            try:
                st, _, _ = self.session.post(f"/api/graphics?name=teuer{turn % 2}.jpg", raw=data,
                                             headers={"Content-Type": "application/octet-stream"})
            except (OSError, http.client.HTTPException) as e:
                st = type(e).__name__
                time.sleep(0.1)
            self.answers.append((st, time.monotonic() - t0))


class Hostile:
    """The clients of the hostile scenario, each kind on threads of its own."""

    def __init__(self, srv, sessions, stop):
        self.srv, self.sessions, self.stop = srv, sessions, stop
        self.logins = {}  # status -> count
        self.listings = {}
        self.listing_s = []
        self.idle_closed = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.hold, args=(f"127.0.2.{k + 1}",), daemon=True)
                        for k in range(8)]
        self.threads += [threading.Thread(target=self.guess, args=(f"127.0.3.{k + 1}",), daemon=True)
                         for k in range(40)]
        self.threads += [threading.Thread(target=self.lister, args=(s, f"127.0.4.{k + 1}"), daemon=True)
                         for k, s in enumerate(sessions)]

    def count(self, table, key):
        with self.lock:
            table[key] = table.get(key, 0) + 1

    def hold(self, source):
        conns = []
        try:
            while not self.stop.is_set():
                for c in [c for c in conns if select.select([c], [], [], 0)[0]]:
                    conns.remove(c)
                    c.close()
                    with self.lock:
                        self.idle_closed += 1
                while len(conns) < 8 and not self.stop.is_set():
                    c = socket.socket()
                    try:
                        c.bind((source, 0))
                        c.connect(("127.0.0.1", self.srv.port))
                        conns.append(c)
                    except OSError:
                        c.close()
                        break
                time.sleep(0.2)
        finally:
            for c in conns:
                c.close()

    def guess(self, source):
        body = json.dumps({"password": "falsch"}).encode()
        headers = {"Content-Type": "application/json", "Origin": self.srv.base_url}
        while not self.stop.is_set():
            conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=30, source_address=(source, 0))
            try:
                conn.request("POST", "/api/login", body=body, headers=headers)
                resp = conn.getresponse()
                resp.read()
                self.count(self.logins, resp.status)
            except (OSError, http.client.HTTPException) as e:
                self.count(self.logins, type(e).__name__)
                time.sleep(0.05)
            finally:
                conn.close()

    def lister(self, session, source):
        conn = None
        while not self.stop.is_set():
            t0 = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=60,
                                                      source_address=(source, 0))
                conn.request("GET", "/api/output", headers={"Cookie": session.cookie})
                resp = conn.getresponse()
                resp.read()
                self.count(self.listings, resp.status)
                if resp.status == 200:
                    with self.lock:
                        self.listing_s.append(time.monotonic() - t0)
                if resp.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                self.count(self.listings, type(e).__name__)
                if conn is not None:
                    conn.close()
                    conn = None
                time.sleep(0.05)
        if conn is not None:
            conn.close()

    def start(self):
        for t in self.threads:
            t.start()

    def join(self):
        for t in self.threads:
            t.join(90)


def make_output_pdfs(folder, count):
    folder.mkdir(exist_ok=True)
    base = time.time() - count - 10
    for i in range(count):
        path = folder / f"Alt-{i:05d}.pdf"
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, b"%PDF-1.4\n%%EOF\n")
        os.close(fd)
        os.utime(path, (base + i, base + i))


def metric_value(text, name):
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    return None


def run_scenario(kind, args):
    result = {"scenario": kind, "problems": []}
    problems = result["problems"]
    ini = {"ND-1": PDF, "ND-2": PDF, "ND-3": PDF}
    log(f"[{kind}] starting the server")
    srv = DkxServer(password=PASSWORD, ini_lines=ini)
    if kind == "hostile":
        make_output_pdfs(srv.folder / "MailSend", args.output_pdfs)
    with srv:
        if not start_delay_over(srv):
            raise RuntimeError(f"the start-up delay did not end: {srv.status()['caption']!r}")
        big = big_job(args.big_mb, 1001, args.page_lines)
        previewers, uploaders, stop = [], [], threading.Event()
        if kind == "upload":
            uploaders = [Uploader(srv.login(PASSWORD), stop) for _ in range(2)]
            for u in uploaders:
                u.start()
        if kind == "preview":
            sessions = [srv.login(PASSWORD) for _ in range(2)]
            st, _, body = sessions[0].post("/api/slots/2/pause", {"paused": True})
            if st != 200:
                raise RuntimeError(f"pause of slot 2 answered {st}: {body[:200]!r}")
            srv.drop_job(PREVIEW_JOB, big_job(args.preview_mb, 2002))
            if not wait_for(lambda: PREVIEW_JOB in srv.slot(2)["jobs"], 30, 0.2):
                raise RuntimeError("the preview job was not listed")
            previewers = [Previewer(s, 2, PREVIEW_JOB, stop) for s in sessions]
            for p in previewers:
                p.start()
            # The drawing is under way before the jobs come.
            if not wait_for(lambda: any(a[0] == 200 for p in previewers for a in p.answers), 120, 0.1):
                problems.append("no preview was drawn within 120 s")

        hostile = None
        if kind == "hostile":
            hostile = Hostile(srv, [srv.login(PASSWORD) for _ in range(6)], stop)
            hostile.start()
            time.sleep(1.0)  # the cap is full and the checks and listings are under way

        clients = {path: KeepAlive(srv.port, path) for path in ROUTES}
        answers = {path: [] for path in ROUTES}  # (seconds after the start, ms, slot 1 printing)
        since_tick = []
        pid = srv.proc.pid
        load0 = os.getloadavg()[0]
        cpu0 = proc_cpu(pid)

        t_start = time.monotonic()
        dropped, big_names, big_ends = [], [], {}
        was_printing = False  # what the answer before showed
        refused = {}  # (route, status): answers other than 200
        next_small = t_start
        next_check = t_start
        all_out = None
        pdfs_before = len(srv.pdfs())

        def drop(slot, data):
            name = f"SPL{len(dropped) + 1:05d}.{slot}"
            srv.drop_job(name, data)
            dropped.append(name)
            return name

        try:
            while True:
                now = time.monotonic()
                t = now - t_start
                if t > args.seconds + args.timeout:
                    problems.append(f"not all jobs out {args.timeout:.0f} s after the last drop")
                    break
                if now >= next_check:
                    next_check = now + 0.1
                    waiting = {e.name for e in os.scandir(srv.jobs)}
                    for name in big_names:
                        if name not in waiting and name not in big_ends:
                            big_ends[name] = t
                    # One big job waits behind the one printing, so that
                    # slot 1 prints the whole time.
                    if t < args.seconds and sum(1 for n in big_names if n in waiting) < 2:
                        big_names.append(drop(1, big))
                        if len(big_names) == 1:
                            log(f"[{kind}] {len(big) / 1048576:.1f} MB jobs for slot 1 for {args.seconds:.0f} s")
                    if t >= args.seconds and len(srv.pdfs()) - pdfs_before >= len(dropped) \
                            and not waiting & set(dropped):
                        all_out = t
                        break
                    if not srv.alive():
                        problems.append(f"the server ended ({srv.proc.returncode})")
                        break
                if t < args.seconds and now >= next_small:
                    drop(3, small_job(1000 + len(dropped)))
                    next_small += args.small_every
                for path, client in clients.items():
                    t0 = time.monotonic()
                    st, body = client.get()
                    ms = 1000 * (time.monotonic() - t0)
                    if st != 200:
                        refused[(path, st)] = refused.get((path, st), 0) + 1
                        continue
                    if path == "/api/status":
                        status = json.loads(body)
                        since_tick.append(status["secondsSinceTick"])
                        printing = status["slots"][0]["state"] == "printing"
                    else:
                        text = body.decode("utf-8")
                        value = metric_value(text, "drukkomat_seconds_since_last_tick")
                        if value is not None:
                            since_tick.append(value)
                        printing = 'drukkomat_slot_state{slot="1",state="printing"} 1' in text
                    # An answer held up by the end of a print request shows
                    # the slot waiting: it was asked while the slot printed.
                    answers[path].append((t0 - t_start, ms, printing or was_printing))
                    was_printing = printing
        finally:
            stop.set()
            for c in clients.values():
                c.close()
            for p in previewers + uploaders:
                p.join(150)
            if hostile:
                hostile.join()
        for (path, st), n in sorted(refused.items()):
            problems.append(f"{path} answered {st} {n} times")
        result["cpu_s"] = proc_cpu(pid) - cpu0
        result["elapsed_s"] = time.monotonic() - t_start
        result["load"] = (load0, os.getloadavg()[0])
        result["answers"] = answers
        result["reconnects"] = sum(c.reconnects for c in clients.values())
        result["since_tick_max"] = max(since_tick) if since_tick else float("nan")
        result["big_ends"] = sorted(big_ends.values())
        result["big_jobs"] = len(big_names)
        result["all_out_s"] = all_out
        result["jobs"] = len(dropped)
        result["big_mb"] = len(big) / 1048576
        printing_seen = sum(1 for a in answers["/api/status"] if a[2])
        result["printing_seen"] = printing_seen
        if printing_seen == 0:
            problems.append("no answer showed slot 1 printing")
        if kind == "preview":
            shown = [a for p in previewers for a in p.answers]
            counts = {}
            for st, _, _ in shown:
                counts[st] = counts.get(st, 0) + 1
            drawn = [a[1] for a in shown if a[0] == 200]
            result["previews"] = counts
            result["preview_p50_s"] = percentile(drawn, 0.5) if drawn else None
            if not drawn:
                problems.append("no preview drawn")
            if any(st == 200 and not png for st, _, png in shown):
                problems.append("a preview answer was not a PNG")
            odd = {st: n for st, n in counts.items() if st not in (200, 429, 503)}
            if odd:
                problems.append(f"preview answers {odd}")
        if kind == "upload":
            sent = [a for u in uploaders for a in u.answers]
            counts = {}
            for st, _ in sent:
                counts[st] = counts.get(st, 0) + 1
            result["uploads"] = counts
            result["upload_p50_s"] = percentile([a[1] for a in sent], 0.5) if sent else None
            if not counts.get(400):
                problems.append("no upload was refused")
            odd = {st: n for st, n in counts.items() if st not in (400, 503)}
            if odd:
                problems.append(f"upload answers {odd}")
            if list(srv.folder.glob("teuer*")):
                problems.append("a costly upload was stored")
        if hostile:
            result["hostile"] = {"logins": hostile.logins, "listings": hostile.listings,
                                 "listing_p50_s": percentile(hostile.listing_s, 0.5) if hostile.listing_s else None,
                                 "idle_closed": hostile.idle_closed}
            if not hostile.listing_s:
                problems.append("no listing answered")
            odd = {st: n for st, n in hostile.logins.items() if st not in (403, 429)}
            if odd:
                problems.append(f"login answers {odd}")
            odd = {st: n for st, n in hostile.listings.items() if st not in (200, 503)}
            if odd:
                problems.append(f"listing answers {odd}")
        if srv.slot(2)["jobs"] != ([PREVIEW_JOB] if kind == "preview" else []):
            problems.append(f"slot 2 lists {srv.slot(2)['jobs']}")
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=str(webserver.binary()))
    ap.add_argument("--scenarios", default="print,preview")
    ap.add_argument("--big-mb", type=float, default=4.0, help="size of the job printed on slot 1")
    ap.add_argument("--page-lines", type=int, default=0,
                    help="a page break after every N lines of the printed jobs (default 0: none, one long page)")
    ap.add_argument("--preview-mb", type=float, default=6.0, help="size of the job previewed on slot 2")
    ap.add_argument("--output-pdfs", type=int, default=40000, help="PDFs in MailSend for the hostile scenario")
    ap.add_argument("--small-every", type=float, default=0.25,
                    help="seconds between two small jobs for slot 3")
    ap.add_argument("--seconds", type=float, default=20.0,
                    help="seconds during which jobs are dropped; the run then lasts until every job is out")
    ap.add_argument("--limit-ms", type=float, default=100.0, help="the p99 that fails the run")
    ap.add_argument("--tick-limit", type=float, default=1.0,
                    help="the largest secondsSinceTick that still counts as on time")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds after the last drop that end a run")
    args = ap.parse_args()
    binary = pathlib.Path(args.binary).resolve()
    if not os.access(binary, os.X_OK):
        sys.exit(f"missing {binary}: build the target kor_dkx or give --binary")
    # The helper starts the program its binary() names.
    webserver.binary = lambda: binary
    kinds = [s.strip() for s in args.scenarios.split(",") if s.strip()]
    for kind in kinds:
        if kind not in ("print", "preview", "upload", "hostile"):
            sys.exit(f"unknown scenario {kind}")

    results = [run_scenario(kind, args) for kind in kinds]

    print(f"Server: {binary}; {os.cpu_count()} CPUs")
    print(f"{'scenario':<9}{'route':<13}{'answers':>8}{'printing':>9}{'p50 ms':>9}{'p99 ms':>9}{'max ms':>9}"
          f"{'p99 printing':>14}")
    failed = False
    for r in results:
        for path in ROUTES:
            lat = [a[1] for a in r["answers"][path]]
            during = [a[1] for a in r["answers"][path] if a[2]]
            print(f"{r['scenario']:<9}{path:<13}{len(lat):>8}{len(during):>9}{percentile(lat, 0.5):>9.1f}"
                  f"{percentile(lat, 0.99):>9.1f}{max(lat, default=float('nan')):>9.1f}"
                  f"{percentile(during, 0.99):>14.1f}")
    for r in results:
        print()
        out = f"{r['all_out_s']:.1f} s" if r["all_out_s"] is not None else "not all out"
        print(f"{r['scenario']}: {r['big_jobs']} jobs of {r['big_mb']:.1f} MB and {r['jobs'] - r['big_jobs']} small "
              f"ones, all out after {out}; largest secondsSinceTick {r['since_tick_max']:.3f}")
        print(f"  server CPU {r['cpu_s']:.1f} s in {r['elapsed_s']:.1f} s; load {r['load'][0]:.1f} -> "
              f"{r['load'][1]:.1f}; reconnects {r['reconnects']}")
        if "previews" in r:
            p50 = f"{r['preview_p50_s']:.2f} s" if r["preview_p50_s"] is not None else "-"
            print(f"  previews: {dict(sorted(r['previews'].items(), key=str))}, median drawn in {p50}")
        if "uploads" in r:
            p50 = f"{r['upload_p50_s']:.2f} s" if r["upload_p50_s"] is not None else "-"
            print(f"  uploads: {dict(sorted(r['uploads'].items(), key=str))}, median answered in {p50}")
        if "hostile" in r:
            h = r["hostile"]
            p50 = f"{h['listing_p50_s']:.2f} s" if h["listing_p50_s"] is not None else "-"
            print(f"  wrong logins: {dict(sorted(h['logins'].items(), key=str))}; listings: "
                  f"{dict(sorted(h['listings'].items(), key=str))}, median {p50}; idle connections closed "
                  f"for others: {h['idle_closed']}")
        slow = sorted((t, path, ms, printing) for path in ROUTES for t, ms, printing in r["answers"][path]
                      if ms > args.limit_ms)
        if slow:
            held = sum(a[2] for a in slow) / 1000
            print(f"  {len(slow)} answers over {args.limit_ms:.0f} ms, together {held:.2f} s "
                  f"({100 * held / r['elapsed_s']:.1f} % of the run); s after the start, route, ms, asked while "
                  f"slot 1 printed, s to the nearest end of a big job:")
            ends = r["big_ends"]
            for t, path, ms, printing in slow[:20]:
                near = min((e - t for e in ends), key=abs, default=float("nan"))
                print(f"    {t:8.2f}  {path:<12}{ms:8.1f}  {'yes' if printing else 'no ':<4}{near:+7.2f}")
            if len(slow) > 20:
                print(f"    ... {len(slow) - 20} more")
        for p in r["problems"]:
            print(f"  problem: {p}")
        failed = failed or bool(r["problems"])
    print()
    print("Targets:")
    for r in results:
        worst = max(percentile([a[1] for a in r["answers"][p]], 0.99) for p in ROUTES)
        moment = moment_percentile([a[1] for p in ROUTES for a in r["answers"][p]], 0.99)
        tick_ok = r["since_tick_max"] <= args.tick_limit
        print(f"  {r['scenario']}: p99 of the answers {worst:.1f} ms, of a request at a random moment "
              f"{moment:.1f} ms (limit {args.limit_ms:.0f}): "
              f"{'met' if max(worst, moment) <= args.limit_ms else 'MISSED'}; "
              f"largest secondsSinceTick {r['since_tick_max']:.3f} s (limit {args.tick_limit:.1f}): "
              f"{'on time' if tick_ok else 'LATE'}")
        failed = failed or max(worst, moment) > args.limit_ms or not tick_ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
