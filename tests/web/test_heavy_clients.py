"""Clients that ask much of the real headless server: previews of big jobs
while another job prints, many connections with pipelined downloads, a link
swapped in under a listed PDF, a preview of a job gone from disk and slot
actions sent while a print request is under way, uploads without a login.
The server must keep answering and printing, stay within its memory, serve
only listed files and change nothing on a GET.

Time and memory bounds are far above what the server needs, so that a busy
machine passes; a server that draws or reads on its event loop misses them
by seconds and hundreds of megabytes."""

import fcntl
import hashlib
import http.client
import json
import os
import select
import socket
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from test_admin import bmp_bytes  # noqa: E402
from webserver import (DkxServer, Session, answers_status, big_job, small_job, start_delay_over,  # noqa: E402
                       wait_for)

PASSWORD = "Kassen-Passwort 42"
PDF = "KORVAL PDF-Drucker"
INI_MARKER = "ini-geheimnis-7d2f"


def wait_listed(server, slot, job, timeout=20.0):
    return wait_for(lambda: job in server.slot(slot)["jobs"], timeout, 0.2)


def rss_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(len(s) * p))]


class PipelinedReader:
    """One connection that sends count pipelined GETs at once and later reads
    the answers, hashing the bodies as they come (nothing kept in memory)."""

    def __init__(self, port, source, request: bytes, count: int):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((source, 0))
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.sock.sendall(request * count)
        self.sock.setblocking(False)
        self.count = count
        self.buffer = b""
        self.length = None  # body bytes still to come of the answer being read
        self.hash = None
        self.statuses = []
        self.digests = []
        self.closed = False

    def done(self):
        return len(self.digests) == self.count or self.closed

    def feed(self):
        try:
            data = self.sock.recv(1 << 20)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return
        self.buffer += data
        while True:
            if self.length is None:
                end = self.buffer.find(b"\r\n\r\n")
                if end < 0:
                    return
                head = self.buffer[:end].decode("latin-1").split("\r\n")
                self.buffer = self.buffer[end + 4:]
                self.statuses.append(int(head[0].split()[1]))
                fields = {k.strip().lower(): v.strip() for k, v in (h.split(":", 1) for h in head[1:])}
                self.length = int(fields.get("content-length", "0"))
                self.hash = hashlib.sha256()
            take = min(self.length, len(self.buffer))
            self.hash.update(self.buffer[:take])
            self.buffer = self.buffer[take:]
            self.length -= take
            if self.length:
                return
            self.digests.append(self.hash.hexdigest())
            self.length = None

    def close(self):
        self.sock.close()


class PreviewsAndPrintingLeaveTheLoopFree(unittest.TestCase):
    def test_page_metrics_and_ticks_stay_on_time_while_a_big_job_prints_and_previews_run(self):
        with DkxServer(password=PASSWORD, ini_lines={"ND-1": PDF, "ND-2": PDF}) as srv:
            self.assertTrue(start_delay_over(srv), srv.status())
            sessions = [srv.login(PASSWORD) for _ in range(3)]
            st, _, body = sessions[0].post("/api/slots/2/pause", {"paused": True})
            self.assertEqual(st, 200, body)
            srv.drop_job("SPL0001.2", big_job(6, 2002))
            self.assertTrue(wait_listed(srv, 2, "SPL0001.2"), srv.status())

            # Two previews of one session sent together: the second is
            # refused at once while the first is drawn.
            both = [socket.create_connection(("127.0.0.1", srv.port), timeout=60) for _ in range(2)]
            request = (f"GET /api/slots/2/preview?job=SPL0001.2 HTTP/1.1\r\nHost: 127.0.0.1:{srv.port}\r\n"
                       f"Cookie: {sessions[0].cookie}\r\nConnection: close\r\n\r\n").encode()
            t0 = time.monotonic()
            for s in both:
                s.sendall(request)
            data, first, open_ = {s: b"" for s in both}, {}, set(both)
            while open_ and time.monotonic() - t0 < 60:
                ready, _, _ = select.select(list(open_), [], [], 1.0)
                for s in ready:
                    chunk = s.recv(1 << 16)
                    first.setdefault(s, time.monotonic() - t0)
                    data[s] += chunk
                    if not chunk:
                        open_.discard(s)
            for s in both:
                s.close()
            answers = [(int(data[s].split(b" ", 2)[1]), first[s], data[s]) for s in both]
            statuses = sorted(a[0] for a in answers)
            self.assertEqual(statuses, [200, 429], [a[2][:200] for a in answers])
            refused = next(a for a in answers if a[0] == 429)
            self.assertLess(refused[1], 2.0)
            self.assertIn(b"Retry-After: 1", refused[2])

            # Three sessions draw previews of the big job without pause.
            stop = threading.Event()
            previews = []

            def draw(session):
                while not stop.is_set():
                    try:
                        st, h, body = session.get("/api/slots/2/preview?job=SPL0001.2", timeout=120)
                    except (OSError, http.client.HTTPException) as e:
                        previews.append(("error", repr(e)))
                        continue
                    previews.append((st, body[:8]))
                    if st != 200:
                        time.sleep(0.05)

            drawers = [threading.Thread(target=draw, args=(s,), daemon=True) for s in sessions]
            for t in drawers:
                t.start()
            try:
                # A big job prints on slot 1, three small ones after it.
                srv.drop_job("SPL0001.1", big_job(1.5, 1001))
                dropped = time.monotonic()
                for k in range(3):
                    srv.drop_job(f"SPL000{k + 2}.1", small_job(1100 + k))
                latencies, since_tick, printing_seen = [], [], 0
                while time.monotonic() - dropped < 90 and (len(srv.pdfs()) < 4 or len(latencies) < 200):
                    for path in ("/api/status", "/metrics"):
                        t0 = time.monotonic()
                        st, _, body = srv.get(path, timeout=60)
                        latencies.append(time.monotonic() - t0)
                        self.assertEqual(st, 200)
                        if path == "/api/status":
                            status = json.loads(body)
                            since_tick.append(status["secondsSinceTick"])
                            printing_seen += status["slots"][0]["state"] == "printing"
                    time.sleep(0.02)
                all_printed = time.monotonic() - dropped
            finally:
                stop.set()
                for t in drawers:
                    t.join(150)

            self.assertEqual(len(srv.pdfs()), 4, srv.log_text()[-2000:])
            # Listed after two scans and printed one after the other.
            self.assertLess(all_printed, 60.0)
            self.assertGreater(printing_seen, 0, "the answers were measured while slot 1 printed")
            p99 = percentile(latencies, 0.99)
            self.assertLess(p99, 1.0, f"99th percentile {p99:.3f} s of {len(latencies)} answers")
            self.assertLess(max(since_tick), 3.0, "ticks came on time")
            drawn = [p for p in previews if p[0] == 200]
            self.assertTrue(drawn, previews[:10])
            self.assertTrue(all(body.startswith(b"\x89PNG") for _, body in drawn))
            self.assertEqual([p for p in previews if p[0] not in (200, 429, 503)], [])
            texts = [subprocess.run(["pdftotext", str(p), "-"], capture_output=True).stdout
                     for p in srv.pdfs()]
            self.assertTrue(any(b"Kunde 1001 Zeile 0000000" in t for t in texts))
            # The paused slot's job is still there, untouched.
            self.assertEqual(srv.slot(2)["jobs"], ["SPL0001.2"])
            self.assertEqual(srv.slot(2)["state"], "stopped")


class PipelinedDownloadsStayWithinMemory(unittest.TestCase):
    CONNECTIONS = 64
    PIPELINED = 3
    FILE_MIB = 12
    LIMIT_KIB = 64 * 1024
    # Built with the address sanitizer, the allocator keeps freed memory in a
    # quarantine (256 MiB unless told otherwise) that every streamed chunk
    # passes through: kept small here, so the figure is the server's own.
    ENV = ({"ASAN_OPTIONS": os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=4"}
           if "ASAN_OPTIONS" in os.environ else {})

    def test_64_connections_with_pipelined_downloads_of_a_big_pdf(self):
        with DkxServer(password=PASSWORD, env=self.ENV) as srv:
            session = srv.login(PASSWORD)
            pdf = srv.folder / "PDFs" / "Gross.pdf"
            data = b"%PDF-1.4\n" + os.urandom(self.FILE_MIB * 1024 * 1024)
            pdf.write_bytes(data)
            digest = hashlib.sha256(data).hexdigest()
            st, _, body = session.get("/api/output/PDFs/Gross.pdf", timeout=60)
            self.assertEqual(st, 200)
            self.assertEqual(hashlib.sha256(body).hexdigest(), digest)
            del body
            idle = rss_kib(srv.proc.pid)

            request = (f"GET /api/output/PDFs/Gross.pdf HTTP/1.1\r\nHost: 127.0.0.1:{srv.port}\r\n"
                       f"Cookie: {session.cookie}\r\n\r\n").encode()
            # Spread over several loopback addresses: a share of the
            # connections per client address does not cut them.
            readers = [PipelinedReader(srv.port, f"127.0.0.{2 + i % 8}", request, self.PIPELINED)
                       for i in range(self.CONNECTIONS)]
            peak = idle

            def over():
                nonlocal peak
                peak = max(peak, rss_kib(srv.proc.pid))
                return peak - idle > self.LIMIT_KIB

            try:
                # No client reads for a while: what the server holds is what
                # it buffered on its own.
                end = time.monotonic() + 3.0
                while time.monotonic() < end and not over():
                    time.sleep(0.01)
                self.assertLessEqual(peak - idle, self.LIMIT_KIB, f"peak {peak} KiB, idle {idle} KiB")
                # Then every client reads everything.
                end = time.monotonic() + 240
                while time.monotonic() < end and not all(r.done() for r in readers):
                    ready, _, _ = select.select([r.sock for r in readers if not r.done()], [], [], 0.05)
                    for r in readers:
                        if r.sock in ready:
                            r.feed()
                    self.assertFalse(over(), f"peak {peak} KiB, idle {idle} KiB")
            finally:
                for r in readers:
                    r.close()
            for r in readers:
                self.assertEqual(r.statuses, [200] * self.PIPELINED)
                self.assertEqual(r.digests, [digest] * self.PIPELINED)
            self.assertLessEqual(peak - idle, self.LIMIT_KIB)
            # The server may take a moment to see the 64 connections go; until
            # then the cap is full and a new connection is refused.
            self.assertTrue(wait_for(lambda: answers_status(srv), 10, 0.2))


class SwappedLinkIsNeverServed(unittest.TestCase):
    def test_a_pdf_swapped_with_a_link_to_the_configuration(self):
        with DkxServer(password=PASSWORD, ini_lines={"Support": INI_MARKER}) as srv:
            session = srv.login(PASSWORD)
            pdfs = srv.folder / "PDFs"
            target = pdfs / "Beleg.pdf"
            content = b"%PDF-1.4\n" + b"beleg " * 2000
            target.write_bytes(content)
            stop = threading.Event()
            swaps = [0]

            def swap():
                # The name is a file and a link in turn, each put in place
                # with one rename.
                while not stop.is_set():
                    link = pdfs / ".link.tmp"
                    if link.is_symlink():
                        link.unlink()
                    os.symlink("../KOR_DKX.INI", link)
                    os.replace(link, target)
                    plain = pdfs / ".plain.tmp"
                    plain.write_bytes(content)
                    os.replace(plain, target)
                    swaps[0] += 1

            swapper = threading.Thread(target=swap, daemon=True)
            swapper.start()
            answers = {}
            leaked = []
            try:
                conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10)
                for _ in range(2500):
                    try:
                        conn.request("GET", "/api/output/PDFs/Beleg.pdf", headers={"Cookie": session.cookie})
                        resp = conn.getresponse()
                        body = resp.read()
                    except (OSError, http.client.HTTPException):
                        conn.close()
                        conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10)
                        answers["cut"] = answers.get("cut", 0) + 1
                        continue
                    answers[resp.status] = answers.get(resp.status, 0) + 1
                    if INI_MARKER.encode() in body or b"Konfiguration-1" in body:
                        leaked.append(body[:80])
                    elif resp.status == 200:
                        self.assertEqual(body, content)
                conn.close()
            finally:
                stop.set()
                swapper.join(10)
            self.assertEqual(leaked, [], answers)
            self.assertGreater(answers.get(200, 0), 0, answers)
            self.assertGreater(swaps[0], 100)
            self.assertEqual(set(answers) - {200, 404}, set(), answers)


class PreviewOfAVanishedJobChangesNothing(unittest.TestCase):
    def test_the_slot_keeps_its_state_and_text(self):
        with DkxServer(password=PASSWORD) as srv:
            session = srv.login(PASSWORD)
            st, _, body = session.post("/api/slots/1/pause", {"paused": True})
            self.assertEqual(st, 200, body)
            job = srv.drop_job("SPL0001.1", small_job(3003))
            self.assertTrue(wait_listed(srv, 1, "SPL0001.1"), srv.status())
            before = srv.slot(1)
            # Gone from disk between two scans: a link to nowhere takes its
            # name, then the preview is asked for at once.
            dangling = srv.jobs / ".weg.tmp"
            os.symlink(srv.folder / "gibt-es-nicht", dangling)
            os.replace(dangling, job)
            st, _, body = session.get("/api/slots/1/preview?job=SPL0001.1")
            self.assertIn(st, (404, 422), body[:200])
            seen = []
            end = time.monotonic() + 2.0
            while time.monotonic() < end:
                s = srv.slot(1)
                seen.append((s["state"], s["statusText"]))
                time.sleep(0.1)
            self.assertEqual(set(seen), {(before["state"], before["statusText"])})
            self.assertNotIn("nicht lesbar", srv.log_text())


class LogLinesShowNoAbsolutePaths(unittest.TestCase):
    def test_paths_are_relative_to_the_program_folder(self):
        with DkxServer(password=PASSWORD, ini_lines={"ND-1": PDF}, args=["/D"]) as srv:
            session = srv.login(PASSWORD)
            root = str(srv.folder)
            # The start line names the program folder.
            self.assertIn(root, srv.log_text())
            st, _, body = session.get("/api/logs?lines=1000")
            self.assertEqual(st, 200)
            logs = json.loads(body)
            self.assertNotIn(root, body.decode("utf-8"))
            started = [line for line in logs["KOR_DKX.LOG"] if "Kor_DKX: gestartet" in line]
            self.assertEqual(len(started), 1, logs)
            self.assertIn(", ., K=1", started[0])


class ActionsWaitForThePrintRequest(unittest.TestCase):
    def test_actions_sent_while_a_job_prints_are_done_after_it_or_refused_at_once(self):
        with DkxServer(password=PASSWORD, ini_lines={"ND-1": PDF}) as srv:
            self.assertTrue(start_delay_over(srv), srv.status())
            session = srv.login(PASSWORD)
            srv.drop_job("SPL0001.1", big_job(1.5, 4004))
            self.assertTrue(wait_for(lambda: srv.slot(1)["state"] == "printing", 30, 0.02), srv.status())

            # Deleting the job being printed is refused at once, saying why.
            t0 = time.monotonic()
            st, _, body = session.post("/api/slots/1/delete", {"job": "SPL0001.1"})
            self.assertEqual(st, 409, body)
            self.assertLess(time.monotonic() - t0, 2.0)
            self.assertIn("druckt", json.loads(body)["error"])

            # A pause sent meanwhile is done once the print request is over:
            # its answer comes when the job is out.
            st, _, body = session.post("/api/slots/2/pause", {"paused": True})
            self.assertEqual(st, 200, body)
            self.assertNotIn("SPL0001.1", srv.slot(1)["jobs"], "answered only after the print request")
            self.assertTrue(json.loads(body)["slot"]["paused"])
            self.assertTrue(srv.slot(2)["paused"])
            self.assertTrue(wait_for(lambda: len(srv.pdfs()) == 1, 30), srv.log_text()[-2000:])


class UploadsWithoutALoginAreNotKept(unittest.TestCase):
    """A graphic upload may bring 2 MiB; only a logged-in client's is kept.
    Any other is answered as before, without its body ever being held."""
    CONNECTIONS = 32
    BODY = 2 * 1024 * 1024
    LIMIT_KIB = 16 * 1024
    ENV = PipelinedDownloadsStayWithinMemory.ENV

    def head(self, srv, session=None, expect=False, length=BODY, name="gross.bmp"):
        return (f"POST /api/graphics?name={name} HTTP/1.1\r\nHost: 127.0.0.1:{srv.port}\r\n"
                f"Origin: {srv.base_url}\r\nContent-Type: application/octet-stream\r\n"
                + (f"Cookie: {session.cookie}\r\nX-CSRF-Token: {session.csrf}\r\n" if session else "")
                + ("Expect: 100-continue\r\n" if expect else "")
                + f"Content-Length: {length}\r\n\r\n").encode()

    def test_32_anonymous_uploads_all_but_sent(self):
        with DkxServer(password=PASSWORD, env=self.ENV) as srv:
            idle = rss_kib(srv.proc.pid)
            body = b"BM" + b"\0" * (self.BODY - 2)
            # Four client addresses, each with its share of connections.
            clients = []
            for i in range(self.CONNECTIONS):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.bind((f"127.0.0.{2 + i % 4}", 0))
                s.settimeout(30)
                s.connect(("127.0.0.1", srv.port))
                clients.append(s)
            peak = idle
            try:
                for s in clients:
                    s.sendall(self.head(srv) + body[:-1])
                    peak = max(peak, rss_kib(srv.proc.pid))
                # What the server holds once it has taken every byte but the last.
                end = time.monotonic() + 3.0
                while time.monotonic() < end and peak - idle <= self.LIMIT_KIB:
                    peak = max(peak, rss_kib(srv.proc.pid))
                    time.sleep(0.02)
                self.assertLessEqual(peak - idle, self.LIMIT_KIB, f"peak {peak} KiB, idle {idle} KiB")
                answers = []
                for s in clients:
                    s.sendall(body[-1:])
                for s in clients:
                    answer = b""
                    while b"\r\n\r\n" not in answer and (chunk := s.recv(65536)):
                        answer += chunk
                    answers.append(answer.split(b"\r\n", 1)[0])
            finally:
                for s in clients:
                    s.close()
            self.assertEqual(answers, [b"HTTP/1.1 401 Unauthorized"] * self.CONNECTIONS)
            self.assertFalse((srv.folder / "gross.bmp").exists())
            self.assertTrue(wait_for(lambda: answers_status(srv), 10, 0.2))

    def test_100_continue_only_for_a_logged_in_client(self):
        def answer_head(s):
            answer = b""
            while b"\r\n\r\n" not in answer and (chunk := s.recv(65536)):
                answer += chunk
            return answer

        with DkxServer(password=PASSWORD) as srv:
            session = srv.login(PASSWORD)
            stale = Session(srv, "dkx_sitzung=abgelaufen", session.csrf)
            for who in (None, stale):
                with self.subTest(session=who and who.cookie):
                    with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as s:
                        s.sendall(self.head(srv, who, expect=True))
                        answer = answer_head(s)
                        self.assertTrue(answer.startswith(b"HTTP/1.1 401"), answer[:200])
                        # The answer ends the connection: the body is not awaited.
                        while chunk := s.recv(65536):
                            answer += chunk
                        self.assertIn("Anmeldung erforderlich".encode(), answer)
            # A logged-in client's upload beyond the size of other requests is kept.
            picture = bmp_bytes(512, 512, (200, 10, 10))
            self.assertGreater(len(picture), 512 * 1024)
            with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as s:
                s.sendall(self.head(srv, session, expect=True, length=len(picture), name="gross.bmp"))
                self.assertTrue(answer_head(s).startswith(b"HTTP/1.1 100 Continue"))
                s.sendall(picture)
                answer = answer_head(s)
                self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:200])
            self.assertEqual((srv.folder / "gross.bmp").read_bytes(), picture)


class PendingAction:
    """A slot action on a connection of its own, its answer read later.

    The connection is taken up by the server (a status request answered on
    it) before the action is sent, and the action is sent before anything
    else is asked on other connections: whatever the server answers on a
    later connection, it has read this action before."""

    def __init__(self, session, path: str, body: dict):
        self.conn = http.client.HTTPConnection("127.0.0.1", session.server.port, timeout=120)
        self.conn.request("GET", "/api/status", headers={"Cookie": session.cookie})
        first = self.conn.getresponse()
        first.read()
        if first.status != 200:
            raise AssertionError(f"/api/status answered {first.status}")
        self.conn.request("POST", path, body=json.dumps(body).encode(), headers={
            "Cookie": session.cookie, "X-CSRF-Token": session.csrf, "Origin": session.server.base_url,
            "Content-Type": "application/json"})

    def answer(self) -> tuple[int, dict]:
        try:
            r = self.conn.getresponse()
            return r.status, json.loads(r.read())
        finally:
            self.conn.close()


class HeldPortPrinter:
    """A DOS-mode slot whose printer is slow (a FIFO of one page that the
    test reads a page of every 50 ms, a job of a megabyte) holds its print
    request under way for as long as the test wants: the transfer goes on,
    so the server never sets it aside, and what the page asks meanwhile
    meets a print request for certain. received() lets the printer read at
    full speed."""
    NEXT_JOBS: tuple[str, ...] = ()  # waiting behind the one printing

    def setUp(self):
        self.srv = DkxServer(password=PASSWORD, ini_lines={"ND-4": "Net Use LPT4", "DruTyp-4": "1"})
        fifo = self.srv.folder / "lpt4"
        os.mkfifo(fifo)
        # Open for reading and writing: the server finds a reader at once;
        # one page of pipe, so the job fills it.
        self.printer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, self.printer)
        fcntl.fcntl(self.printer, fcntl.F_SETPIPE_SZ, 4096)
        self.got = bytearray()
        self.got_lock = threading.Lock()
        self.slow = threading.Event()
        self.slow.set()
        self.done = threading.Event()
        reader = threading.Thread(target=self._read, daemon=True)
        reader.start()
        self.addCleanup(reader.join)
        self.addCleanup(self.done.set)
        with open(self.srv.folder / "KOR_DKX.INI", "ab") as ini:
            ini.write(f"[Ports]\r\nLPT4={fifo}\r\nZeitlimit=3600\r\n".encode())
        self.job = big_job(1.0, 4711)
        self.srv.drop_job("SPL0001.4", self.job)
        for name in self.NEXT_JOBS:
            self.srv.drop_job(name, small_job(4712))
        self.srv.__enter__()
        self.addCleanup(self.srv.__exit__, None, None, None)

    def _read(self):
        while not self.done.is_set():
            select.select([self.printer], [], [], 0.05)
            try:
                data = os.read(self.printer, 4096 if self.slow.is_set() else 65536)
            except BlockingIOError:
                data = b""
            with self.got_lock:
                self.got += data
            if self.slow.is_set():
                time.sleep(0.05)

    def taken(self) -> int:
        with self.got_lock:
            return len(self.got)

    def received(self) -> bytes:
        """Reads at full speed what the printer got until the job is through."""
        self.slow.clear()
        wait_for(lambda: self.taken() >= len(self.job), 60, 0.05)
        with self.got_lock:
            return bytes(self.got)


class ActionsWhileAPortPrinterWaits(HeldPortPrinter, unittest.TestCase):
    def test_actions_wait_for_the_print_request_and_the_printing_job_is_not_deleted(self):
        srv = self.srv
        session = srv.login(PASSWORD)
        # The print request is under way once the printer has bytes: the
        # server writes the job byte by byte as the printer takes them.
        self.assertTrue(wait_for(lambda: self.taken() > 0, 60, 0.1), srv.log_text()[-2000:])
        self.assertEqual(srv.slot(4)["state"], "printing")
        ini_before = srv.ini_text()

        # Deleting the printing job is refused, and answered while the
        # request goes on.
        st, _, body = session.post("/api/slots/4/delete", {"job": "SPL0001.4"})
        self.assertEqual(st, 409, body)
        self.assertEqual(json.loads(body)["error"], "Löschen nicht möglich: Drucker druckt gerade")

        # Actions sent now wait for the end of the request.
        pending = [
            PendingAction(session, "/api/slots/2/pause", {"paused": True}),
            PendingAction(session, "/api/slots/3/printer", {"printer": PDF}),
            PendingAction(session, "/api/slots/1/settings", {"headerSideMargin": 12}),
        ]
        for p in pending:
            self.addCleanup(p.conn.close)
        during = srv.status()
        self.assertEqual(during["slots"][3]["state"], "printing")
        self.assertEqual(during["slots"][3]["jobs"], ["SPL0001.4"])
        self.assertFalse(during["slots"][1]["paused"], "the pause ran inside the print request")
        self.assertEqual(during["slots"][2]["printer"], "Bitte Drucker auswählen",
                         "the printer was chosen inside the print request")
        self.assertEqual(srv.ini_text(), ini_before, "the settings were changed inside the print request")
        self.assertLess(self.taken(), len(self.job), "the job is through already")

        # The printer reads again: the job is printed, then the actions run.
        self.assertEqual(self.received(), self.job)
        answers = [p.answer() for p in pending]
        self.assertEqual([a[0] for a in answers], [200, 200, 200], answers)
        self.assertTrue(answers[0][1]["slot"]["paused"])
        self.assertEqual(answers[1][1]["slot"]["printer"], PDF)
        self.assertEqual(answers[2][1]["settings"]["headerSideMargin"], 12)
        ini = srv.ini_text()
        self.assertIn(f"ND-3={PDF}", ini)
        self.assertIn("K-RaLR-1=12", ini)
        self.assertTrue(wait_for(lambda: "SPL0001.4" not in srv.slot(4)["jobs"], 30), srv.status())
        self.assertFalse((srv.jobs / "SPL0001.4").exists())
        log = srv.log_text()
        self.assertNotIn("Webseite: DruJob gelöscht", log)
        for line in ("Netzdrucker angehalten von 127.0.0.1", "Drucker gewählt von 127.0.0.1: " + PDF,
                     "Eigenschaften geändert von 127.0.0.1 [ND1]: K-RaLR 20 -> 12"):
            self.assertIn(line, log)


class CommandsWhileAPortPrinterWaitsHoldForTheNextJob(HeldPortPrinter, unittest.TestCase):
    """Two more jobs wait behind the one printing: a command given meanwhile
    holds for the next job already."""
    NEXT_JOBS = ("SPL0002.4", "SPL0003.4")

    def test_the_next_job_deleted_and_a_pause_given_while_a_job_prints(self):
        srv = self.srv
        session = srv.login(PASSWORD)
        self.assertTrue(wait_for(lambda: self.taken() > 0, 60, 0.1), srv.log_text()[-2000:])
        self.assertEqual(srv.slot(4)["jobs"], ["SPL0001.4", "SPL0002.4", "SPL0003.4"])
        pending = [PendingAction(session, "/api/slots/4/delete", {"job": "SPL0002.4"}),
                   PendingAction(session, "/api/slots/4/pause", {"paused": True})]
        for p in pending:
            self.addCleanup(p.conn.close)
        self.assertEqual(self.received(), self.job)
        answers = [p.answer() for p in pending]
        self.assertEqual([a[0] for a in answers], [200, 200], answers)
        self.assertFalse((srv.jobs / "SPL0002.4").exists())
        self.assertTrue(wait_for(lambda: srv.slot(4)["state"] == "stopped", 10), srv.status())
        self.assertEqual(srv.slot(4)["jobs"], ["SPL0003.4"])
        # Paused before it could start: the printer gets nothing more.
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            self.assertEqual(self.taken(), len(self.job), "a job printed after the pause")
            time.sleep(0.1)
        self.assertTrue((srv.jobs / "SPL0003.4").exists())
        self.assertIn("Webseite: DruJob gelöscht von 127.0.0.1: SPL0002.4 [ND4]", srv.log_text())


if __name__ == "__main__":
    unittest.main()
