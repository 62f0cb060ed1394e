"""Clients that try to stall, crowd out or trick the page, against the real
headless server over real sockets: idle connections holding the cap, many
wrong logins at once, listings of a folder of 40,000 PDFs, uploads without
end, values with a line end, and requests where the HTTP grammar is strict.

Loopback addresses 127.x.y.z are clients of their own on Linux.
"""

import http.client
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from test_admin import bmp_bytes  # noqa: E402
from test_shares import connect_from, login_from, request_from, status_from  # noqa: E402
from webserver import DkxServer, wait_for  # noqa: E402

PASSWORD = "Zaehler-Stand 7"
CAP = 64


class StatusWatch:
    """Asks /api/status back to back on one keep-alive connection and keeps
    the slowest answer and the largest secondsSinceTick seen."""

    def __init__(self, srv: DkxServer, cookie: str | None = None):
        self.srv = srv
        self.cookie = cookie
        self.slowest = 0.0
        self.largest_tick = 0.0
        self.answers = 0
        self.failures: list[str] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        conn = None
        while not self._stop.is_set():
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=30)
                begun = time.monotonic()
                conn.request("GET", "/api/status", headers={"Cookie": self.cookie} if self.cookie else {})
                resp = conn.getresponse()
                body = resp.read()
                took = time.monotonic() - begun
                if resp.status != 200:
                    self.failures.append(f"status {resp.status}")
                    continue
                self.slowest = max(self.slowest, took)
                self.largest_tick = max(self.largest_tick, json.loads(body)["secondsSinceTick"])
                self.answers += 1
            except (OSError, http.client.HTTPException) as e:
                self.failures.append(repr(e))
                conn = None
            time.sleep(0.01)
        if conn is not None:
            conn.close()

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(40)
        return False


def jpeg_bytes() -> bytes:
    """A small real JPEG: a page of 20 x 20 points drawn by pdftoppm."""
    with tempfile.TemporaryDirectory() as d:
        pdf = Path(d) / "leer.pdf"
        pdf.write_bytes(b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                        b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                        b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 20 20]>>endobj\n"
                        b"trailer<</Root 1 0 R>>\n%%EOF\n")
        subprocess.run(["pdftoppm", "-jpeg", "-r", "72", "-singlefile", str(pdf), str(Path(d) / "bild")],
                       check=True, capture_output=True, timeout=60)
        return (Path(d) / "bild.jpg").read_bytes()


def open_idle(source: str, port: int, count: int) -> list[socket.socket]:
    return [connect_from(source, port) for _ in range(count)]


def still_open(conns: list[socket.socket]) -> int:
    return sum(1 for s in conns if not select.select([s], [], [], 0)[0])


class IdleConnectionsGiveWay(unittest.TestCase):
    def test_eight_clients_holding_their_shares_idle_do_not_keep_the_office_out(self):
        with DkxServer() as srv:
            held = []
            try:
                for k in range(8):
                    held += open_idle(f"127.0.2.{k + 1}", srv.port, 8)
                self.assertTrue(wait_for(lambda: still_open(held) == CAP, 5.0, 0.1))
                # Every one of the eight is at its share, nobody beyond it;
                # the office browser has not been served yet and gets in at
                # once, in the place of the longest-idle connection.
                self.assertEqual([status_from("127.0.0.1", srv.port) for _ in range(3)], [200] * 3)
                # A browser keeps a connection and opens the next one beside
                # it: holding one, it still gets a place from the clients
                # holding the most.
                office = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10,
                                                    source_address=("127.0.0.1", 0))
                try:
                    for _ in range(2):
                        office.request("GET", "/api/status")
                        resp = office.getresponse()
                        resp.read()
                        self.assertEqual(resp.status, 200)
                        self.assertEqual(status_from("127.0.0.1", srv.port), 200)
                finally:
                    office.close()
                self.assertGreaterEqual(still_open(held), CAP - 5)
            finally:
                for s in held:
                    s.close()

    def test_behind_the_proxy_64_idle_connections_give_way_after_a_few_seconds(self):
        # The proxy's share is the whole cap: one local process on its
        # address holding 64 idle connections is the proxy as far as the
        # server knows. Connections without a request are cut after 15 s
        # anyway; the office must get in well before that.
        with DkxServer(ini_lines={"Web-Proxy": "127.0.0.1"}) as srv:
            held = open_idle("127.0.0.1", srv.port, CAP)
            begun = time.monotonic()
            try:
                self.assertTrue(wait_for(lambda: still_open(held) == CAP, 5.0, 0.1))
                self.assertTrue(wait_for(lambda: status_from("127.0.0.1", srv.port) == 200, 10.0, 0.5),
                                "the office behind the proxy was kept out")
                self.assertLess(time.monotonic() - begun, 12.0)
                # It took the place of one of the idle ones, not more.
                self.assertGreaterEqual(still_open(held), CAP - 3)
            finally:
                for s in held:
                    s.close()


class PasswordChecksLeaveTheLoopFree(unittest.TestCase):
    def test_forty_wrong_logins_at_once_neither_hold_the_status_nor_the_ticks(self):
        with DkxServer(password=PASSWORD) as srv:
            self.assertTrue(wait_for(lambda: srv.status()["secondsSinceTick"] < 1.0, 30.0, 0.2))
            answers: list[int] = []
            lock = threading.Lock()
            go = threading.Barrier(40)

            def guess(k: int):
                go.wait(10)
                st = login_from(srv, f"127.0.3.{k + 1}", f"falsch-{k}")[0]
                with lock:
                    answers.append(st)

            with StatusWatch(srv) as watch:
                time.sleep(0.3)
                threads = [threading.Thread(target=guess, args=(k,)) for k in range(40)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(60)
                time.sleep(0.3)
            self.assertEqual(watch.failures, [])
            self.assertGreater(watch.answers, 0)
            # Unbounded hashing on the loop held every status answer for
            # seconds; it now waits for nothing but the answer itself.
            self.assertLess(watch.slowest, 1.0, f"slowest /api/status {watch.slowest:.2f} s")
            self.assertLess(watch.largest_tick, 2.0, f"secondsSinceTick reached {watch.largest_tick}")
            self.assertEqual(len(answers), 40)
            self.assertEqual(set(answers) - {403, 429}, set(), answers)
            self.assertIn(429, answers, "a full queue of checks answers 429 at once")
            self.assertIn(403, answers, "the queued checks are done and refused")
            self.assertIn("Anmeldung fehlgeschlagen von 127.0.3.", srv.log_text())
            # The right password still gets in, from the server itself.
            st, _, body = login_from(srv, "127.0.0.1", PASSWORD)
            self.assertEqual(st, 200, body[:300])


def make_pdfs(folder: Path, count: int) -> None:
    """count small PDFs, Beleg-00000.pdf the oldest, one second apart."""
    folder.mkdir(exist_ok=True)
    base = time.time() - count - 10
    for i in range(count):
        p = folder / f"Beleg-{i:05d}.pdf"
        fd = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, b"%PDF-1.4\n%%EOF\n")
        os.close(fd)
        os.utime(p, (base + i, base + i))


class BigOutputFolders(unittest.TestCase):
    COUNT = 40000

    def test_listings_and_downloads_of_40000_pdfs_are_paged_and_leave_the_status_fast(self):
        srv = DkxServer(password=PASSWORD)
        make_pdfs(srv.folder / "PDFs", self.COUNT)
        with srv:
            session = srv.login(PASSWORD)
            # Newest first, a page of 50 at a time, the total beside it.
            st, _, body = session.get("/api/output")
            self.assertEqual(st, 200, body[:300])
            first = json.loads(body)
            self.assertEqual(first["total"], {"PDFs": self.COUNT, "MailSend": 0})
            self.assertEqual([f["name"] for f in first["PDFs"]],
                             [f"Beleg-{i:05d}.pdf" for i in range(self.COUNT - 1, self.COUNT - 51, -1)])
            st, _, body = session.get("/api/output?page=1")
            self.assertEqual(st, 200, body[:300])
            self.assertEqual([f["name"] for f in json.loads(body)["PDFs"]],
                             [f"Beleg-{i:05d}.pdf" for i in range(self.COUNT - 51, self.COUNT - 101, -1)])
            st, _, body = session.get(f"/api/output?page={self.COUNT // 50}")
            self.assertEqual((st, json.loads(body)["PDFs"]), (200, []))
            for bad in ("-1", "x", "1%0A"):
                with self.subTest(page=bad):
                    self.assertEqual(session.get("/api/output?page=" + bad)[0], 400)

            results: list[int] = []
            lock = threading.Lock()

            def client(path: str):
                for _ in range(3):
                    st, _, data = session.get(path, timeout=60)
                    with lock:
                        results.append(st)
                    if path.endswith(".pdf") and data != b"%PDF-1.4\n%%EOF\n":
                        with lock:
                            results.append(-1)

            with StatusWatch(srv) as watch:
                time.sleep(0.2)
                threads = [threading.Thread(target=client, args=("/api/output",)) for _ in range(6)]
                threads += [threading.Thread(target=client, args=(f"/api/output/PDFs/Beleg-{k * 997:05d}.pdf",))
                            for k in range(6)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(120)
                time.sleep(0.2)
            self.assertEqual(results.count(200), 36, results)
            self.assertEqual(watch.failures, [])
            self.assertLess(watch.slowest, 1.0, f"slowest /api/status {watch.slowest:.2f} s")
            # A listing kept between requests still shows what came and went.
            os.unlink(srv.folder / "PDFs" / f"Beleg-{self.COUNT - 1:05d}.pdf")
            (srv.folder / "PDFs" / "Beleg-neu.pdf").write_bytes(b"%PDF-1.4\n%%EOF\n")
            st, _, body = session.get("/api/output")
            listed = json.loads(body)
            self.assertEqual(listed["total"]["PDFs"], self.COUNT)
            self.assertEqual([f["name"] for f in listed["PDFs"][:2]], ["Beleg-neu.pdf", f"Beleg-{self.COUNT - 2:05d}.pdf"])
            # What is not listed is not served, without a listing to look in.
            (srv.folder / "PDFs" / ".Beleg-neu.pdf").write_bytes(b"%PDF-1.4\n")
            (srv.folder / "PDFs" / "notiz.txt").write_bytes(b"x")
            (srv.folder / "PDFs" / "link.pdf").symlink_to(srv.folder / "KOR_DKX.INI")
            for name in (".Beleg-neu.pdf", "notiz.txt", "link.pdf", "fehlt.pdf"):
                with self.subTest(name=name):
                    self.assertEqual(session.get("/api/output/PDFs/" + name)[0], 404)


class GraphicsHaveABoundAndCanBeDeleted(unittest.TestCase):
    def setUp(self):
        # Printing finds the graphic ignoring case: slot 1 prints firma.bmp.
        self.srv = DkxServer(password=PASSWORD, ini_lines={"K-Name-1": "FIRMA.BMP"})
        (self.srv.folder / "firma.bmp").write_bytes(bmp_bytes(8, 8, (200, 0, 0)))
        self.srv.__enter__()
        self.addCleanup(self.srv.__exit__, None, None, None)
        self.session = self.srv.login(PASSWORD)

    def upload(self, name: str, data: bytes):
        return self.session.post("/api/graphics?name=" + name, raw=data,
                                 headers={"Content-Type": "application/octet-stream"})

    def test_a_full_folder_refuses_uploads_until_an_unused_graphic_is_deleted(self):
        srv = self.srv
        # 31 more beside firma.bmp: 32 graphics in all.
        for k in range(31):
            st, _, body = self.upload(f"bild{k:02d}.bmp", bmp_bytes(4, 4, (k, 0, 0)))
            self.assertEqual(st, 200, (k, body))
        st, _, body = self.upload("eins-zu-viel.bmp", bmp_bytes(4, 4, (1, 1, 1)))
        self.assertEqual(st, 507, body)
        self.assertIn("höchstens 32 Grafiken", json.loads(body)["error"])
        self.assertFalse((srv.folder / "eins-zu-viel.bmp").exists())

        # The graphic slot 1 prints is not deleted.
        st, _, body = self.session.post("/api/graphics/delete", {"name": "firma.bmp"})
        self.assertEqual(st, 409, body)
        self.assertIn("Netzdrucker 1", json.loads(body)["error"])
        self.assertTrue((srv.folder / "firma.bmp").exists())
        # Only a graphic of the list, with the session's token.
        for body, status in (({"name": "KOR_DKX.INI"}, 404), ({"name": "../firma.bmp"}, 404), ({}, 400)):
            with self.subTest(body=body):
                self.assertEqual(self.session.post("/api/graphics/delete", body)[0], status)
        self.assertEqual(srv.post("/api/graphics/delete", {"name": "bild00.bmp"})[0], 401)
        self.assertEqual(self.session.post("/api/graphics/delete", {"name": "bild00.bmp"},
                                           headers={"X-CSRF-Token": "x"})[0], 403)
        self.assertTrue((srv.folder / "bild00.bmp").exists())

        st, _, body = self.session.post("/api/graphics/delete", {"name": "bild00.bmp"})
        self.assertEqual(st, 200, body)
        self.assertNotIn("bild00.bmp", json.loads(body)["graphics"])
        self.assertFalse((srv.folder / "bild00.bmp").exists())
        self.assertIn("Webseite: Grafik gelöscht von 127.0.0.1: bild00.bmp", srv.log_text())
        self.assertEqual(self.upload("eins-zu-viel.bmp", bmp_bytes(4, 4, (1, 1, 1)))[0], 200)

    def test_the_graphics_together_stay_within_16_mib(self):
        # 1.9 MiB each: eight fit beside firma.bmp, the ninth would pass 16 MiB.
        picture = bmp_bytes(816, 816, (0, 90, 0))
        self.assertLess(len(picture), 2 * 1024 * 1024)
        for k in range(8):
            st, _, body = self.upload(f"gross{k}.bmp", picture)
            self.assertEqual(st, 200, (k, body))
        st, _, body = self.upload("gross8.bmp", picture)
        self.assertEqual(st, 507, body)
        self.assertIn("16 MiB", json.loads(body)["error"])
        self.assertFalse((self.srv.folder / "gross8.bmp").exists())


class WholeValuesOnly(unittest.TestCase):
    def test_names_and_numbers_with_a_line_end_are_refused(self):
        with DkxServer(password=PASSWORD) as srv:
            session = srv.login(PASSWORD)
            picture = jpeg_bytes()
            st, _, body = session.post("/api/graphics?name=lf.jpg%0A", raw=picture,
                                       headers={"Content-Type": "application/octet-stream"})
            self.assertEqual(st, 400, body)
            self.assertEqual([p.name for p in srv.folder.iterdir() if p.name.startswith("lf")], [])
            # The same picture under its name alone is taken.
            st, _, body = session.post("/api/graphics?name=lf.jpg", raw=picture,
                                       headers={"Content-Type": "application/octet-stream"})
            self.assertEqual(st, 200, body)
            for field in ("headerSideMargin", "footerEdgeMargin"):
                for value in ("12\n", "12\r\n", "\n12", " 12"):
                    with self.subTest(field=field, value=value):
                        st, _, body = session.post("/api/slots/1/settings", {field: value})
                        self.assertEqual(st, 400, body)
            self.assertEqual(session.post("/api/slots/1/settings", {"headerSideMargin": "12"})[0], 200)
            self.assertIn("K-RaLR-1=12", srv.ini_text())
            self.assertNotIn("Eigenschaften geändert von 127.0.0.1 [ND1]: K-RaOU", srv.log_text())


def exchange_raw(port: int, data: bytes, half_close: bool, timeout: float = 10.0) -> bytes:
    """Sends data, optionally ends the sending side, and reads until the
    server closes or timeout passes."""
    out = b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r, _, _ = select.select([s], [], [], max(0.0, end - time.monotonic()))
            if not r:
                break
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
            if not half_close and b"\r\n\r\n" in out:
                head, _, rest = out.partition(b"\r\n\r\n")
                length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n")
                               if line.lower().startswith(b"content-length:")), 0)
                if len(rest) >= length:
                    break
    return out


def status_code(answer: bytes) -> int:
    return int(answer[9:12]) if answer.startswith(b"HTTP/1.") else 0


class StrictRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = DkxServer(password=PASSWORD)
        cls.srv.__enter__()
        cls.addClassCleanup(cls.srv.__exit__, None, None, None)
        # Logged in before the wrong logins below slow this address down.
        cls.session = cls.srv.login(PASSWORD)

    def test_content_length_hosts_and_versions(self):
        port = self.srv.port
        login = json.dumps({"password": "x"}).encode()
        host = f"Host: 127.0.0.1:{port}\r\n".encode()
        origin = f"Origin: {self.srv.base_url}\r\nContent-Type: application/json\r\n".encode()
        cases = [
            # (what, request, status)
            ("VT after the length", b"POST /api/login HTTP/1.1\r\n" + host + origin +
             f"Content-Length: {len(login)}\x0b\r\n\r\n".encode() + login, 400),
            ("FF before the length", b"POST /api/login HTTP/1.1\r\n" + host + origin +
             f"Content-Length:\x0c{len(login)}\r\n\r\n".encode() + login, 400),
            ("VT in the Host", b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\x0b\r\n\r\n", 400),
            ("no Host", b"GET /api/status HTTP/1.1\r\n\r\n", 400),
            ("two Hosts", b"GET /api/status HTTP/1.1\r\n" + host + b"Host: 127.0.0.1\r\n\r\n", 400),
            ("blanks and tabs around values", b"GET /api/status HTTP/1.1\r\nHost: \t127.0.0.1 \t\r\n\r\n", 200),
            ("HTTP/1.0 without Host", b"GET /api/status HTTP/1.0\r\n\r\n", 200),
            ("a length with tabs", b"POST /api/login HTTP/1.1\r\n" + host + origin +
             f"Content-Length:\t{len(login)}\t\r\n\r\n".encode() + login, 403),
        ]
        for what, request, status in cases:
            with self.subTest(what):
                self.assertEqual(status_code(exchange_raw(port, request, half_close=False)), status)

    def test_head_is_answered_as_get_without_the_body(self):
        srv = self.srv
        session = self.session
        srv.drop_job("SPL0001.1", "Rechnung\r\n")
        (srv.folder / "PDFs").mkdir(exist_ok=True)
        (srv.folder / "PDFs" / "Beleg.pdf").write_bytes(b"%PDF-1.4\n%%EOF\n")
        for path in ("/", "/app.js", "/style.css", "/metrics", "/api/status", "/api/logs", "/api/output",
                     "/api/output/PDFs/Beleg.pdf", "/api/slots/1/settings", "/api/output/PDFs/fehlt.pdf"):
            with self.subTest(path=path):
                get_status, get_headers, get_body = session.get(path)
                conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10)
                try:
                    conn.request("HEAD", path, headers={"Cookie": session.cookie})
                    resp = conn.getresponse()
                    self.assertEqual(resp.status, get_status)
                    self.assertEqual(resp.getheader("Content-Type"), get_headers.get("Content-Type"))
                    if path not in ("/api/status", "/metrics", "/api/logs"):  # these change from call to call
                        self.assertEqual(int(resp.getheader("Content-Length")), len(get_body))
                    self.assertEqual(resp.read(), b"")
                    # The connection goes on: nothing of a body came after the head.
                    conn.request("GET", "/api/status")
                    self.assertEqual(conn.getresponse().status, 200)
                finally:
                    conn.close()

    def test_a_request_followed_by_a_half_close_is_answered(self):
        srv = self.srv
        port = srv.port
        status = f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
        # A login is answered later, after its hash was checked elsewhere.
        body = json.dumps({"password": "falsch"}).encode()
        login = (f"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: {srv.base_url}\r\n"
                 f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body
        answers = [status_code(exchange_raw(port, status, half_close=True)) for _ in range(10)]
        self.assertEqual(answers, [200] * 10)
        answer = exchange_raw(port, login, half_close=True)
        self.assertIn(status_code(answer), (403, 429), answer[:200])
        self.assertIn(b"Content-Length", answer)


if __name__ == "__main__":
    unittest.main()
