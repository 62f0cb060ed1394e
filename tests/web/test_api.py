"""The JSON API of the real headless server: the answers every route gives,
and a server that stays alive and keeps printing while it is fed malformed,
oversized and slow requests."""

import concurrent.futures
import http.client
import json
import random
import select
import socket
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from webserver import DkxServer, answers_status, wait_for  # noqa: E402

JOB_TEXT = "Rechnung für Kunde {k}\r\nPosition 1  Büroklammern   12,50\r\n"
SECURITY_HEADERS = {
    "Cache-Control": "no-store",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
}


def exchange(port: int, data: bytes, timeout: float = 2.0) -> bytes:
    """Sends data on a fresh connection, ends the sending side and reads
    what comes back until the server closes or timeout passes. A server
    that cuts the connection mid-send is a valid answer."""
    out = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            try:
                s.sendall(data)
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                r, _, _ = select.select([s], [], [], max(0.0, end - time.monotonic()))
                if not r:
                    break
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
    except OSError:
        pass
    return out


def status_codes(answer: bytes) -> list[int]:
    """Status codes of the responses in answer (a connection may carry
    more than one when a request was followed by another)."""
    codes = []
    for line in answer.split(b"\r\n"):
        if line.startswith(b"HTTP/1.") and len(line) >= 12 and line[9:12].isdigit():
            codes.append(int(line[9:12]))
    return codes


def malformed_requests(host: str, count: int, seed: int = 15) -> list[tuple[str, bytes]]:
    """count requests of ten kinds, each broken or oversized in its own way;
    the random parts come from a fixed seed, so a failure can be repeated."""
    rnd = random.Random(seed)
    valid = f"GET /api/status HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
    post = (f"POST /api/login HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\n"
            "Content-Type: application/json\r\n").encode()

    def garbage():
        return bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 2048)))

    def huge_header():
        return (f"GET /api/status HTTP/1.1\r\nHost: {host}\r\nX-Gross: ".encode() +
                b"a" * rnd.choice([70_000, 100_000, 300_000]) + b"\r\n\r\n")

    def header_without_colon():
        return f"GET /api/status HTTP/1.1\r\nHost: {host}\r\nKeinDoppelpunkt{rnd.randrange(999)}\r\n\r\n".encode()

    def invalid_method():
        method = rnd.choice([b"FOO", b"G\x00ET", b"GET GET", b"\xff\xfe", b"X" * 5000, b"", b"get", b"PRI"])
        return method + f" /api/status HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()

    def bad_chunked():
        chunks = rnd.choice([b"zz\r\nabc\r\n0\r\n\r\n", b"-5\r\nabc\r\n0\r\n\r\n", b"FFFFFFFFFFFFFFFFFF\r\nabc\r\n",
                             b"3\r\nabcdef\r\n0\r\n\r\n", b"3abc0", b"\r\n\r\n\r\n", b"5;" + b"x" * 70_000 + b"\r\n"])
        return post + b"Transfer-Encoding: chunked\r\n\r\n" + chunks

    def big_body():
        body = b'{"password": "' + b"x" * 100 * 1024 + b'"}'
        return post + f"Content-Length: {len(body)}\r\n\r\n".encode() + body

    def http09():
        return rnd.choice([b"GET /\r\n", b"GET /api/status\r\n\r\n", b"GET / HTTP/0.9\r\n\r\n",
                           f"GET / HTTP/9.9\r\nHost: {host}\r\n\r\n".encode(), b"GET / HTTP/1\r\n\r\n"])

    def truncated():
        whole = post + b'Content-Length: 20\r\n\r\n{"password": "abc"}'
        return whole[:rnd.randrange(1, len(whole) - 1)]

    def many_headers():
        n = rnd.choice([500, 2000, 10_000])
        return (f"GET /api/status HTTP/1.1\r\nHost: {host}\r\n".encode() +
                b"".join(f"X-H{i}: {i}\r\n".encode() for i in range(n)) + b"\r\n")

    def bad_lengths():
        return rnd.choice([
            post + b"Content-Length: -1\r\n\r\n{}",
            post + b"Content-Length: abc\r\n\r\n{}",
            post + b"Content-Length: 99999999999999999999\r\n\r\n{}",
            post + b"Content-Length: 2\r\nContent-Length: 5\r\n\r\n{}",
            post + b"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
            b"GET /" + b"a" * 70_000 + f" HTTP/1.1\r\nHost: {host}\r\n\r\n".encode(),
            b"GET /api/status\x00 HTTP/1.1\r\nHost: " + host.encode() + b"\r\n\r\n",
            valid.replace(b"\r\n", b"\n"),
            valid.replace(b"\r\n", b"\r"),
            b" " + valid,
            b"GET  /api/status  HTTP/1.1\r\n\r\n",
            post + b"Content-Length: 2\r\n\r\n{}" + garbage(),
        ])

    kinds = [("garbage", garbage), ("huge header", huge_header), ("header without colon", header_without_colon),
             ("invalid method", invalid_method), ("bad chunked", bad_chunked), ("100 KB body", big_body),
             ("HTTP/0.9 and odd versions", http09), ("truncated", truncated), ("many headers", many_headers),
             ("bad lengths and request lines", bad_lengths)]
    return [(kinds[i % len(kinds)][0], kinds[i % len(kinds)][1]()) for i in range(count)]


class SlowClient(threading.Thread):
    """Sends a request one byte a second and notes when the server closes
    the connection; gives up (still open) after limit seconds."""

    def __init__(self, port: int, host: str, limit: float):
        super().__init__(daemon=True)
        self.port, self.limit = port, limit
        self.request = f"GET /api/status HTTP/1.1\r\nHost: {host}\r\nUser-Agent: langsam\r\n\r\n".encode()
        self.closed_after = None  # seconds from the first byte to the server's close
        self.answer = b""

    def run(self):
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        except OSError:
            return
        start = time.monotonic()
        try:
            s.setblocking(False)
            for i in range(len(self.request)):
                if time.monotonic() - start > self.limit:
                    return
                try:
                    s.send(self.request[i:i + 1])
                except (BrokenPipeError, ConnectionResetError):
                    self.closed_after = time.monotonic() - start
                    return
                r, _, _ = select.select([s], [], [], 1.0)
                if r:
                    try:
                        chunk = s.recv(4096)
                    except ConnectionResetError:
                        chunk = b""
                    self.answer += chunk
                    if not chunk:
                        self.closed_after = time.monotonic() - start
                        return
        finally:
            s.close()


class ServerSurvivesAbuse(unittest.TestCase):
    def test_malformed_and_slow_requests_leave_it_answering_and_printing(self):
        with DkxServer() as srv:
            host = f"127.0.0.1:{srv.port}"
            # The start-up delay (25 ticks of 500 ms) is over first, so the job
            # below is printed at once: the title's running dots show it.
            self.assertTrue(wait_for(lambda: srv.status()["caption"].endswith("."), 30.0, 0.2), srv.status())

            slow = [SlowClient(srv.port, host, limit=25.0) for _ in range(10)]
            for c in slow:
                c.start()
            srv.drop_job("SPL0001.1", JOB_TEXT.format(k=1001))
            dropped = time.monotonic()

            # Malformed requests go on until the job is printed, at least
            # 1,000 of them. The job is listed after two scans (up to 1.5 s),
            # printed at the next tick, one short page rendered in well under a
            # second; 20 s leave room for the flood and a loaded machine.
            answers, printed_after, batch = [], None, 0
            with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
                while len(answers) < 1000 or printed_after is None:
                    requests = malformed_requests(host, 100, seed=batch)
                    answers += pool.map(lambda r: (r[0], exchange(srv.port, r[1])), requests)
                    batch += 1
                    if printed_after is None and srv.pdfs():
                        printed_after = time.monotonic() - dropped
                    if time.monotonic() - dropped > 20.0:
                        break
            self.assertIsNotNone(printed_after, srv.log_text()[-3000:])
            self.assertGreaterEqual(len(answers), 1000)
            pdf = srv.pdfs()[0]
            self.assertEqual(subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode, 0)
            self.assertIn("Kunde 1001", subprocess.run(["pdftotext", str(pdf), "-"],
                                                       capture_output=True).stdout.decode())

            for c in slow:
                c.join(30)
            self.assertTrue(srv.alive())

            # No request got the server into an error of its own, and none of
            # the broken ones was taken as a good one.
            server_errors = [(kind, a[:120]) for kind, a in answers if any(c >= 500 for c in status_codes(a))]
            self.assertEqual(server_errors, [])
            accepted = [(kind, a[:120]) for kind, a in answers
                        if kind in ("garbage", "invalid method", "huge header", "100 KB body", "bad chunked")
                        and any(200 <= c < 300 for c in status_codes(a))]
            self.assertEqual(accepted, [])

            # Slow clients are cut by the server: 10 s for a whole request,
            # plus a tick of its timer and slack for a loaded machine.
            cut = [c.closed_after for c in slow]
            self.assertTrue(all(t is not None and t < 15.0 for t in cut), cut)
            self.assertFalse(any(b"200 OK" in c.answer for c in slow))

            # Afterwards it answers (connections of the flood that the server
            # still holds time out within 10 s, so a bounded wait).
            self.assertTrue(wait_for(lambda: answers_status(srv), 15.0, 0.5))
            status = srv.status()
            self.assertEqual(len(status["slots"]), 8)
            self.assertEqual(status["slots"][0]["jobs"], [])
            self.assertEqual(srv.stop(), 0)


    def test_connections_beyond_the_cap_are_closed_and_the_page_recovers(self):
        with DkxServer() as srv:
            held = []
            try:
                # 64 connections are taken; more are closed at once.
                for _ in range(80):
                    held.append(socket.create_connection(("127.0.0.1", srv.port), timeout=5))

                def closed_by_server():
                    # A socket the server closed is readable (end of file or reset).
                    return sum(1 for s in held if select.select([s], [], [], 0)[0])

                self.assertTrue(wait_for(lambda: closed_by_server() >= 80 - 64, 5.0, 0.1), closed_by_server())
                time.sleep(0.5)
                self.assertEqual(closed_by_server(), 80 - 64)
                self.assertFalse(answers_status(srv), "a request got through beyond the cap")
            finally:
                for s in held:
                    s.close()
            self.assertTrue(wait_for(lambda: answers_status(srv), 10.0, 0.2))


class AnswersAsAgreed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DkxServer()
        cls.server.__enter__()
        cls.addClassCleanup(cls.server.__exit__, None, None, None)

    def test_every_answer_carries_the_protective_headers(self):
        for method, path, expected in [("GET", "/", 200), ("GET", "/app.js", 200), ("GET", "/style.css", 200),
                                       ("GET", "/api/status", 200), ("GET", "/api/output", 401),
                                       ("GET", "/api/logs", 401), ("GET", "/metrics", 200),
                                       ("GET", "/gibt-es-nicht", 404), ("GET", "/api/slots/1/preview?job=x", 401),
                                       ("POST", "/api/slots/1/pause", 403), ("DELETE", "/api/status", 405)]:
            with self.subTest(method=method, path=path):
                st, h, body = self.server.request(method, path, b"{}" if method == "POST" else None,
                                                  {"Content-Type": "application/json",
                                                   "Origin": self.server.base_url})
                self.assertEqual(st, expected, body[:300])
                for name, value in SECURITY_HEADERS.items():
                    self.assertEqual(h.get(name), value, name)
                self.assertIn("default-src 'self'", h.get("Content-Security-Policy", ""))

    def test_status_describes_the_eight_slots(self):
        st, h, body = self.server.get("/api/status")
        self.assertEqual(st, 200)
        self.assertTrue(h["Content-Type"].startswith("application/json"))
        status = json.loads(body.decode("utf-8"))
        self.assertEqual(status["instance"], "1")
        self.assertFalse(status["passwordSet"])
        self.assertEqual([s["n"] for s in status["slots"]], list(range(1, 9)))
        first, second, third = status["slots"][:3]
        self.assertEqual(first["head"], "Netzdrucker  1")
        self.assertEqual((first["printer"], first["state"], first["paused"]), ("KORVAL PDF-Drucker", "waiting", False))
        self.assertEqual(first["statusText"], "warte auf Druckjob")
        self.assertEqual(second["printer"], "KORVAL Email-Versand")
        self.assertEqual((third["state"], third["statusText"]), ("notused", "nicht benutzt"))
        for s in status["slots"]:
            self.assertIn("KORVAL PDF-Drucker", s["printers"])
            self.assertRegex(s["statusFont"], r"^#[0-9a-f]{6}$")
            self.assertRegex(s["statusColor"], r"^#[0-9a-f]{6}$")
        self.assertEqual(first["statusFont"], "#008000")  # clGreen
        self.assertEqual(third["statusFont"], "#ff0000")  # clRed



class ReadsAfterLogin(unittest.TestCase):
    """Logs and output files, read with a session (they need one)."""

    @classmethod
    def setUpClass(cls):
        cls.server = DkxServer(password="Lese-Passwort 7")
        cls.server.__enter__()
        cls.addClassCleanup(cls.server.__exit__, None, None, None)
        cls.session = cls.server.login("Lese-Passwort 7")

    def test_logs_give_the_last_lines(self):
        # The page shows paths relative to the program folder.
        root = str(self.server.folder)
        log = [line.replace(root + "/", "").replace(root, ".") for line in self.server.log_text().splitlines()]
        st, _, body = self.session.get("/api/logs?lines=2")
        self.assertEqual(st, 200)
        logs = json.loads(body)
        self.assertEqual(set(logs), {"KOR_DKX.LOG", "Drucken.LOG"})
        self.assertEqual(len(logs["KOR_DKX.LOG"]), 2)
        self.assertTrue(set(logs["KOR_DKX.LOG"]) <= set(log), (logs, log))
        for lines in ("0", "-5", "abc", "100000"):
            with self.subTest(lines=lines):
                st, _, body = self.session.get(f"/api/logs?lines={lines}")
                self.assertIn(st, (200, 400))
                if st == 200:
                    self.assertLessEqual(len(json.loads(body)["KOR_DKX.LOG"]), 1000)

    def test_output_lists_newest_first_and_downloads(self):
        pdfs = self.server.folder / "PDFs"
        old, new = pdfs / "A-alt.pdf", pdfs / "B-neu.pdf"
        old.write_bytes(b"%PDF-1.4\n% alt\n%%EOF\n")
        new.write_bytes(b"%PDF-1.4\n% neu, etwas laenger\n%%EOF\n")
        (pdfs / "C-kein.txt").write_text("kein PDF")
        import os
        os.utime(old, (time.time() - 3600, time.time() - 3600))
        st, _, body = self.session.get("/api/output")
        self.assertEqual(st, 200)
        out = json.loads(body)
        self.assertEqual(out["MailSend"], [])
        self.assertEqual([e["name"] for e in out["PDFs"]], ["B-neu.pdf", "A-alt.pdf"])
        self.assertEqual(out["PDFs"][0]["size"], new.stat().st_size)
        self.assertRegex(out["PDFs"][0]["modified"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
        st, h, body = self.session.get("/api/output/PDFs/B-neu.pdf")
        self.assertEqual(st, 200)
        self.assertEqual(body, new.read_bytes())
        self.assertIn("B-neu.pdf", h["Content-Disposition"])


if __name__ == "__main__":
    unittest.main()
