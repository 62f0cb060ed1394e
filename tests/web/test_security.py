"""Access control of the web page against the real headless server: state
changes need a login, the session's CSRF token, a matching Origin, POST and
JSON; refused requests change nothing. Failed logins are slowed down, the
page binds beyond loopback only with a password, a taken port leaves the
server printing, and names in requests never reach files outside the
listings."""

import http.client
import json
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from webserver import DkxServer, binary, wait_for  # noqa: E402

PASSWORD = "Kassen-Passwort 42"
EMAIL = "KORVAL Email-Versand"
PDF = "KORVAL PDF-Drucker"
# Put into the configuration so a leak of the file shows in any answer.
INI_MARKER = "ini-geheimnis-5c1e"
JOB_TEXT = "Rechnung für Kunde 1001\r\nPosition 1  Büroklammern   12,50\r\n"

# Lines the handlers behind the page's actions write (with /D).
HANDLER_LINES = ("Drucker angehalten", "Drucker wieder freigegeben", "Anderen Drucker gewählt",
                 "DruJob gelöscht", "Löschen von", "Fehler beim Löschen")


def handler_lines(log: str) -> list[str]:
    return [line for line in log.splitlines() if any(m in line for m in HANDLER_LINES)]


def wait_listed(server, slot, job, timeout=20.0):
    """A job file is listed once it stayed unchanged over two scans."""
    return wait_for(lambda: job in server.slot(slot)["jobs"], timeout, 0.2)


class StateChangesNeedLoginTokenOriginPostAndJson(unittest.TestCase):
    """One server with a password; slot 1 is paused by a real login so its
    job stays listed for as long as the test needs it."""

    @classmethod
    def setUpClass(cls):
        cls.server = DkxServer(password=PASSWORD, args=["/D"], ini_lines={"Support": INI_MARKER})
        cls.server.__enter__()
        cls.addClassCleanup(cls.server.__exit__, None, None, None)
        cls.session = cls.server.login(PASSWORD)
        st, _, body = cls.session.post("/api/slots/1/pause", {"paused": True})
        assert st == 200, (st, body)
        cls.job = cls.server.drop_job("SPL0001.1", JOB_TEXT)
        assert wait_listed(cls.server, 1, "SPL0001.1"), cls.server.status()

    def snapshot(self):
        st = self.server.status()
        return {
            "slots": [(s["n"], s["paused"], s["printer"], tuple(s["jobs"])) for s in st["slots"]],
            "handler_lines": handler_lines(self.server.log_text()),
            "job_file": self.job.exists(),
        }

    def test_refused_requests_change_nothing_and_the_same_requests_done_right_do(self):
        srv, good = self.server, self.session
        other = srv.login(PASSWORD)  # a second valid session: its token is foreign to the first
        self.assertNotEqual(other.csrf, good.csrf)
        actions = [
            ("pause slot 2", "/api/slots/2/pause", {"paused": True}),
            ("release slot 1", "/api/slots/1/pause", {"paused": False}),
            ("printer of slot 1", "/api/slots/1/printer", {"printer": EMAIL}),
            ("delete from slot 1", "/api/slots/1/delete", {"job": "SPL0001.1"}),
        ]
        foreign_port = f"http://127.0.0.1:{srv.port + 1 if srv.port < 65535 else srv.port - 1}"

        def send(path, obj, cookie="good", csrf="good", origin="good", ctype="application/json",
                 method="POST", raw=None):
            headers = {
                "Cookie": {"good": good.cookie, "none": None}.get(cookie, cookie),
                "X-CSRF-Token": {"good": good.csrf, "none": None}.get(csrf, csrf),
                "Origin": {"good": srv.base_url, "none": None}.get(origin, origin),
                "Content-Type": ctype,
            }
            body = raw if raw is not None else json.dumps(obj).encode()
            if method == "POST":
                return srv.post(path, headers=headers, raw=body)
            return srv.request(method, path + "?" + urllib.parse.urlencode(obj), None, headers)

        # (what is wrong, keyword arguments of send, expected status)
        flaws = [
            ("no session cookie", dict(cookie="none"), 401),
            ("unknown session cookie", dict(cookie="dkx_sitzung=0123456789abcdef"), 401),
            ("empty session cookie", dict(cookie="dkx_sitzung="), 401),
            ("no CSRF token", dict(csrf="none"), 403),
            ("wrong CSRF token", dict(csrf="x" * 32), 403),
            ("empty CSRF token", dict(csrf=""), 403),
            ("token of another session", dict(csrf=other.csrf), 403),
            ("foreign Origin", dict(origin="http://evil.example"), 403),
            ("Origin of another port", dict(origin=foreign_port), 403),
            ("Origin null", dict(origin="null"), 403),
            ("no Origin", dict(origin="none"), 403),
            ("form Content-Type", dict(ctype="application/x-www-form-urlencoded"), 415),
            ("text Content-Type", dict(ctype="text/plain"), 415),
            ("no Content-Type", dict(ctype=None), 415),
            ("GET instead of POST", dict(method="GET"), 405),
        ]
        before = self.snapshot()
        self.assertTrue(before["job_file"])
        self.assertEqual(before["slots"][0][1:3], (True, PDF))
        self.assertEqual(before["slots"][1][1:3], (False, EMAIL))
        for label, path, obj in actions:
            for flaw, kwargs, expected in flaws:
                with self.subTest(action=label, flaw=flaw):
                    case_before = self.snapshot()
                    st, h, body = send(path, obj, **kwargs)
                    self.assertEqual(st, expected, body[:300])
                    self.assertNotIn(b'"ok"', body)
                    self.assertEqual(self.snapshot(), case_before, "a refused request changed something")
        # Logged out: the old cookie and token no longer work.
        st, _, _ = other.post("/api/logout", {})
        self.assertEqual(st, 200)
        for label, path, obj in actions:
            with self.subTest(action=label, flaw="logged out session"):
                st, _, body = other.post(path, obj)
                self.assertEqual(st, 401, body[:300])
        self.assertEqual(self.snapshot(), before)

        # Control: the very same requests done right are carried out, with
        # the handlers' log lines. So the refusals above were refusals.
        expect = [
            ("/api/slots/2/pause", {"paused": True}, "Drucker angehalten [ND2]"),
            ("/api/slots/2/pause", {"paused": False}, "Drucker wieder freigegeben [ND2]"),
            ("/api/slots/3/printer", {"printer": EMAIL}, f"Anderen Drucker gewählt: {EMAIL} [ND3]"),
            ("/api/slots/1/delete", {"job": "SPL0001.1"}, "DruJob gelöscht: SPL0001.1"),
        ]
        for path, obj, line in expect:
            with self.subTest(control=path, body=obj):
                st, _, body = send(path, obj)
                self.assertEqual(st, 200, body[:300])
                self.assertIs(json.loads(body)["ok"], True)
                self.assertTrue(wait_for(lambda: line in srv.log_text(), 5.0), srv.log_text()[-2000:])
        self.assertFalse(self.job.exists())
        self.assertTrue(self.server.slot(1)["paused"])
        self.assertNotIn("SPL0001.1", self.server.slot(1)["jobs"])
        self.assertEqual(self.server.slot(3)["printer"], EMAIL)

    def test_names_not_listed_and_bad_bodies_change_nothing(self):
        srv, s = self.server, self.session
        ini_before = (srv.folder / "KOR_DKX.INI").read_bytes()
        # (path, body, expected status)
        cases = [
            ("/api/slots/1/delete", {"job": "../KOR_DKX.INI"}, 404),
            ("/api/slots/1/delete", {"job": "KOR_DKX.INI"}, 404),
            ("/api/slots/1/delete", {"job": str(srv.folder / "KOR_DKX.INI")}, 404),
            ("/api/slots/1/delete", {"job": "SPL0001.1\u0000"}, 404),
            ("/api/slots/1/delete", {"job": "spl0001.1/"}, 404),
            ("/api/slots/1/delete", {"job": ""}, 404),
            ("/api/slots/1/delete", {}, 404),
            ("/api/slots/2/delete", {"job": "SPL0001.1"}, 404),  # listed in slot 1, not 2
            ("/api/slots/0/delete", {"job": "SPL0001.1"}, 404),
            ("/api/slots/9/delete", {"job": "SPL0001.1"}, 404),
            ("/api/slots/1/printer", {"printer": "Gibt es nicht"}, 404),
            ("/api/slots/1/printer", {"printer": "../KOR_DKX.INI"}, 404),
            ("/api/slots/1/printer", {"printer": ""}, 404),
            ("/api/slots/1/pause", {"paused": "ja"}, 400),
            ("/api/slots/1/pause", {"paused": 0}, 400),
            ("/api/slots/1/pause", {}, 400),
        ]
        before = self.snapshot()
        for path, obj, expected in cases:
            with self.subTest(path=path, body=obj):
                st, _, body = s.post(path, obj)
                self.assertEqual(st, expected, body[:300])
                self.assertEqual(self.snapshot(), before)
        for raw in (b"", b"kein json", b"[false]", b'{"paused": false', b"\xff\xfe{}", b'"false"'):
            with self.subTest(raw=raw):
                st, _, body = s.post("/api/slots/1/pause", raw=raw)
                self.assertEqual(st, 400, body[:300])
                self.assertEqual(self.snapshot(), before)
        self.assertEqual((srv.folder / "KOR_DKX.INI").read_bytes(), ini_before)
        self.assertTrue(srv.alive())

    def test_login_sets_a_strict_http_only_cookie_and_needs_a_matching_origin(self):
        s = self.server.login(PASSWORD)
        attrs = [a.strip().lower() for a in s.set_cookie.split(";")]
        self.assertIn("httponly", attrs, s.set_cookie)
        self.assertIn("samesite=strict", attrs, s.set_cookie)
        self.assertIn("path=/", attrs, s.set_cookie)
        self.assertGreaterEqual(len(s.cookie.split("=", 1)[1]), 16, "session id too short to be unguessable")
        st, _, body = s.get("/api/status")
        self.assertEqual(st, 200)
        status = json.loads(body)
        self.assertTrue(status["loggedIn"])
        self.assertEqual(status["csrf"], s.csrf)
        # Without the cookie: not logged in, no token handed out.
        anon = self.server.status()
        self.assertFalse(anon["loggedIn"])
        self.assertNotIn(s.csrf, json.dumps(anon))
        for origin in ("http://evil.example", None, "null"):
            with self.subTest(origin=origin):
                st, h, body = self.server.post("/api/login", {"password": PASSWORD}, headers={"Origin": origin})
                self.assertEqual(st, 403, body[:300])
                self.assertFalse([c for c in h.all("Set-Cookie") if c.startswith("dkx_sitzung=") and
                                  len(c.split(";")[0]) > len("dkx_sitzung=")])

    def test_preview_output_and_logs_need_a_login_when_a_password_is_set(self):
        for path in ("/api/slots/1/preview?job=SPL0001.1", "/api/output", "/api/logs"):
            with self.subTest(path=path):
                st, _, body = self.server.get(path)
                self.assertEqual(st, 401, body[:300])
                self.assertNotIn(INI_MARKER.encode(), body)
        st, _, body = self.server.get("/metrics")
        self.assertEqual(st, 200)


class FailedLoginsAreSlowedDown(unittest.TestCase):
    def test_wrong_passwords_lead_to_429_which_refuses_even_the_right_one(self):
        with DkxServer(password=PASSWORD) as srv:
            answers = []
            for attempt in range(12):
                st, h, body = srv.post("/api/login", {"password": f"falsch-{attempt}"})
                answers.append(st)
                self.assertIn(st, (403, 429), body[:300])
                self.assertFalse([c for c in h.all("Set-Cookie") if c.startswith("dkx_sitzung=") and
                                  len(c.split(";")[0]) > len("dkx_sitzung=")])
                if st == 429:
                    info = json.loads(body)
                    self.assertGreater(info["retryAfter"], 0)
                    self.assertIn("error", info)
                    break
            self.assertEqual(answers[0], 403, answers)
            self.assertEqual(answers[-1], 429, f"no slowing down after {len(answers)} wrong passwords: {answers}")
            # While slowed down, the right password is not even checked.
            st, h, body = srv.post("/api/login", {"password": PASSWORD})
            self.assertEqual(st, 429, body[:300])
            self.assertNotIn("csrf", json.loads(body))
            self.assertFalse(srv.status()["loggedIn"])
            # The slowing down is bounded: once its time is up the right
            # password logs in again.
            retry = json.loads(body)["retryAfter"]
            self.assertLessEqual(retry, 30)
            self.assertTrue(wait_for(lambda: srv.post("/api/login", {"password": PASSWORD})[0] == 200,
                                     retry + 5.0, 0.5))


class WithoutPasswordThePageIsReadOnly(unittest.TestCase):
    def test_login_and_every_state_change_are_refused(self):
        with DkxServer(args=["/D"]) as srv:
            status = srv.status()
            self.assertFalse(status["passwordSet"])
            self.assertFalse(status["loggedIn"])
            self.assertNotIn("csrf", status)
            st, h, body = srv.post("/api/login", {"password": ""})
            self.assertEqual(st, 403, body[:300])
            st, h, body = srv.post("/api/login", {"password": PASSWORD})
            self.assertEqual(st, 403, body[:300])
            self.assertEqual(h.all("Set-Cookie"), [])
            # The job stays listed in the start-up delay (25 ticks of 500 ms
            # before anything is printed); the requests below take well under
            # a second of it.
            job = srv.drop_job("SPL0001.1", JOB_TEXT)
            self.assertTrue(wait_listed(srv, 1, "SPL0001.1", 10.0))
            before_lines = handler_lines(srv.log_text())
            for path, obj in (("/api/slots/1/pause", {"paused": True}),
                              ("/api/slots/1/printer", {"printer": EMAIL}),
                              ("/api/slots/1/delete", {"job": "SPL0001.1"}),
                              ("/api/logout", {})):
                for token in (None, "beliebig"):
                    with self.subTest(path=path, token=token):
                        st, _, body = srv.post(path, obj, headers={"X-CSRF-Token": token,
                                                                   "Cookie": "dkx_sitzung=beliebig"})
                        self.assertEqual(st, 403, body[:300])
            after = srv.status()
            self.assertIn("(", after["caption"], "start-up delay over before the checks: too slow to judge")
            self.assertTrue(job.exists())
            self.assertEqual(after["slots"][0]["jobs"], ["SPL0001.1"])
            self.assertFalse(after["slots"][0]["paused"])
            self.assertEqual(after["slots"][0]["printer"], PDF)
            self.assertEqual(handler_lines(srv.log_text()), before_lines)


def refused(port) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return False
    except ConnectionRefusedError:
        return True


def page_lines(log: str) -> list:
    """The page's own log lines (the start-up line naming the folders names the page too)."""
    return [l for l in log.splitlines() if "   Webseite" in l]


class ListeningAddressAndPort(unittest.TestCase):
    def test_start_line_names_the_bound_address(self):
        with DkxServer() as srv:
            line = f"Webseite: {srv.base_url}/"
            self.assertTrue(wait_for(lambda: line in srv.log_text(), 5.0), srv.log_text())
            self.assertEqual(len(page_lines(srv.log_text())), 1, srv.log_text())
            self.assertIn(line, srv.stderr_text())

    def test_beyond_loopback_only_with_a_password(self):
        srv = DkxServer(ini_lines={"Web-Adresse": "0.0.0.0"})
        try:
            srv.start(wait_http=False)
            self.assertTrue(wait_for(lambda: "Webseite" in srv.log_text(), 10.0), srv.log_text())
            self.assertTrue(refused(srv.port), "the page listens on all addresses without a password")
            lines = page_lines(srv.log_text())
            self.assertEqual(len(lines), 1, lines)
            self.assertNotIn("Webseite: http", lines[0])
            self.assertTrue(srv.alive())
            self.assertEqual(srv.stop(), 0)
        finally:
            srv.__exit__(None, None, None)
        with DkxServer(password=PASSWORD, ini_lines={"Web-Adresse": "0.0.0.0"}) as srv:
            self.assertTrue(srv.status()["passwordSet"])
            self.assertIn(f"Webseite: http://0.0.0.0:{srv.port}/", srv.log_text())

    def test_a_taken_port_gives_one_line_and_the_server_prints_on(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            srv = DkxServer(ini_lines={"Web-Port": str(port)})
            try:
                srv.start(wait_http=False)
                srv.drop_job("SPL0001.1", JOB_TEXT)
                self.assertTrue(wait_for(lambda: "Webseite nicht gestartet" in srv.log_text(), 10.0),
                                srv.log_text())
                # Printed after the start-up delay (12.5 s), two scans and a
                # render of one short page; doubled for a loaded machine.
                self.assertTrue(wait_for(lambda: srv.pdfs(), 40.0, 0.2), srv.log_text())
                pdf = srv.pdfs()[0]
                self.assertEqual(subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode, 0)
                text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True).stdout.decode()
                self.assertIn("Kunde 1001", text)
                self.assertEqual(len(page_lines(srv.log_text())), 1, srv.log_text())
                self.assertTrue(srv.alive())
                self.assertEqual(srv.stop(), 0)
            finally:
                srv.__exit__(None, None, None)


# Requests that name something outside the listings. Each must give 404 and
# leak nothing of the configuration file.
OUTPUT_PROBES = [
    "/api/output/PDFs/../KOR_DKX.INI",
    "/api/output/PDFs/..%2FKOR_DKX.INI",
    "/api/output/PDFs/..%2fKOR_DKX.INI",
    "/api/output/PDFs/%2e%2e%2fKOR_DKX.INI",
    "/api/output/PDFs/%2E%2E/KOR_DKX.INI",
    "/api/output/PDFs/%252e%252e%252fKOR_DKX.INI",
    "/api/output/PDFs/%2FKOR_DKX.INI",
    "/api/output/PDFs/%2Fetc%2Fpasswd",
    "/api/output/PDFs//etc/passwd",
    "/api/output/PDFs/..\\KOR_DKX.INI",
    "/api/output/PDFs/..%5CKOR_DKX.INI",
    "/api/output/PDFs/Beleg.pdf%00",
    "/api/output/PDFs/Beleg.pdf%00.ini",
    "/api/output/PDFs/%00",
    "/api/output/PDFs/",
    "/api/output/PDFs/.",
    "/api/output/PDFs/..",
    "/api/output/PDFs/notiz.txt",
    "/api/output/PDFs/KOR_DKX.INI",
    "/api/output/PDFs/verweis.pdf",
    "/api/output/MailSend/Beleg.pdf",
    "/api/output/MailSend/../PDFs/Beleg.pdf",
    "/api/output/DruJobs/SPL0001.1",
    "/api/output/KOR_DKX.INI",
    "/api/output/../KOR_DKX.INI",
    "/api/output/%2e%2e/KOR_DKX.INI",
    "/../KOR_DKX.INI",
    "/%2e%2e/KOR_DKX.INI",
    "/KOR_DKX.INI",
    "/app.js/../KOR_DKX.INI",
    "/page/../KOR_DKX.INI",
    "/api/logs/../KOR_DKX.INI",
]
PREVIEW_JOBS = ["../KOR_DKX.INI", "..%2FKOR_DKX.INI", "%2e%2e%2fKOR_DKX.INI", "/etc/passwd", "KOR_DKX.INI",
                "..\\KOR_DKX.INI", "SPL0001.2", "SPL0001.1%00", "SPL0001.1%00.ini", "DruJobs/SPL0001.1",
                "./SPL0001.1", "spl0001.1/", "", "SPL0002.1"]
PREVIEW_PROBES = ([f"/api/slots/1/preview?job={j}" for j in PREVIEW_JOBS] +
                  ["/api/slots/1/preview", "/api/slots/0/preview?job=SPL0001.1",
                   "/api/slots/9/preview?job=SPL0001.1", "/api/slots/-1/preview?job=SPL0001.1",
                   "/api/slots/1x/preview?job=SPL0001.1", "/api/slots/2/preview?job=SPL0001.1"])


class NamesInRequestsReadNothingOutsideTheListings(unittest.TestCase):
    """A password server whose slots 1 and 2 are paused, so SPL0001.1 (slot
    1) and SPL0001.2 (slot 2) stay listed; PDFs holds a real PDF, a text
    file and a link named like a PDF that points at the configuration."""

    @classmethod
    def setUpClass(cls):
        cls.server = srv = DkxServer(password=PASSWORD, ini_lines={"Support": INI_MARKER})
        srv.__enter__()
        cls.addClassCleanup(srv.__exit__, None, None, None)
        cls.session = srv.login(PASSWORD)
        for n in (1, 2):
            st, _, body = cls.session.post(f"/api/slots/{n}/pause", {"paused": True})
            assert st == 200, body
        srv.drop_job("SPL0001.1", JOB_TEXT)
        srv.drop_job("SPL0001.2", JOB_TEXT)
        pdfs = srv.folder / "PDFs"
        cls.pdf_bytes = cls.make_pdf(pdfs / "Beleg.pdf")
        (pdfs / "notiz.txt").write_text("notiz " + INI_MARKER)
        (pdfs / "verweis.pdf").symlink_to(srv.folder / "KOR_DKX.INI")
        assert wait_listed(srv, 1, "SPL0001.1") and wait_listed(srv, 2, "SPL0001.2"), srv.status()

    @staticmethod
    def make_pdf(path: Path) -> bytes:
        # The program's own renderer makes the PDF a slot would have made.
        job = path.with_suffix(".job")
        job.write_bytes(JOB_TEXT.encode("cp850"))
        dkx_render = binary().parent / "dkx-render"
        if dkx_render.exists():
            subprocess.run([str(dkx_render), "--pdf", str(path), str(job)], check=True, capture_output=True,
                           timeout=60)
        else:
            path.write_bytes(b"%PDF-1.4\n%minimal\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n")
        job.unlink()
        return path.read_bytes()

    def assert_nothing_leaked(self, body: bytes):
        self.assertNotIn(INI_MARKER.encode(), body)
        self.assertNotIn(b"Konfiguration-1", body)
        self.assertNotIn(b"pbkdf2", body)
        self.assertNotIn(b"root:", body)

    def test_listed_names_are_served(self):
        st, _, body = self.session.get("/api/output")
        self.assertEqual(st, 200)
        names = [e["name"] for e in json.loads(body)["PDFs"]]
        self.assertIn("Beleg.pdf", names)
        self.assertNotIn("notiz.txt", names)
        self.assertNotIn("verweis.pdf", names, "a link named like a PDF is not an output file")
        st, h, body = self.session.get("/api/output/PDFs/Beleg.pdf")
        self.assertEqual(st, 200)
        self.assertEqual(body, self.pdf_bytes)
        self.assertEqual(h["Content-Type"].split(";")[0], "application/pdf")
        self.assertIn("attachment", h["Content-Disposition"])
        st, h, body = self.session.get("/api/slots/1/preview?job=SPL0001.1")
        self.assertEqual(st, 200)
        self.assertEqual(h["Content-Type"], "image/png")
        self.assertTrue(body.startswith(b"\x89PNG\r\n\x1a\n"))

    def test_odd_names_give_404_and_read_nothing(self):
        for path in OUTPUT_PROBES + PREVIEW_PROBES:
            with self.subTest(path=path):
                st, h, body = self.session.get(path)
                self.assertEqual(st, 404, body[:300])
                self.assert_nothing_leaked(body)
                self.assertNotEqual(h.get("Content-Type", ""), "image/png")
        # The same probes without a login leak nothing either.
        for path in OUTPUT_PROBES + PREVIEW_PROBES:
            with self.subTest(path=path, login=False):
                st, _, body = self.server.get(path)
                self.assertIn(st, (401, 404), body[:300])
                self.assert_nothing_leaked(body)
        self.assertTrue(self.server.alive())


class WithoutPasswordJobContentsStayClosed(unittest.TestCase):
    """Without a password nobody logs in, so previews, PDFs, their listing
    and the logs are closed, on loopback too: the overview and /metrics are
    all there is, and the page says how to set a password."""

    def test_only_the_overview_and_metrics_answer(self):
        with DkxServer(ini_lines={"Support": INI_MARKER}) as srv:
            (srv.folder / "PDFs" / "Beleg.pdf").write_bytes(b"%PDF-1.4\n%" + INI_MARKER.encode() + b"\n%%EOF\n")
            (srv.folder / "PDFs" / "notiz.txt").write_text("notiz " + INI_MARKER)
            (srv.folder / "PDFs" / "verweis.pdf").symlink_to(srv.folder / "KOR_DKX.INI")
            # Listed in the start-up delay (nothing is printed in its first
            # 12.5 s); the requests below take well under a second of it.
            srv.drop_job("SPL0001.1", JOB_TEXT)
            self.assertTrue(wait_listed(srv, 1, "SPL0001.1", 10.0))
            closed = ["/api/slots/1/preview?job=SPL0001.1", "/api/output", "/api/output/PDFs/Beleg.pdf",
                      "/api/logs", "/api/logs?lines=5"]
            for path in closed + OUTPUT_PROBES + PREVIEW_PROBES:
                with self.subTest(path=path):
                    st, h, body = srv.get(path)
                    self.assertIn(st, (401, 404) if path not in closed else (401,), body[:300])
                    self.assertNotIn(INI_MARKER.encode(), body)
                    self.assertNotIn(b"Konfiguration-1", body)
                    self.assertNotIn(b"Beleg.pdf", body)
                    self.assertNotIn(b"gestartet", body)
                    self.assertNotEqual(h.get("Content-Type", ""), "image/png")
            self.assertIn("(", srv.status()["caption"], "start-up delay over before the checks: too slow to judge")
            self.assertEqual(srv.slot(1)["jobs"], ["SPL0001.1"])
            st, _, body = srv.get("/metrics")
            self.assertEqual(st, 200)
            self.assertIn(b"drukkomat_jobs_waiting", body)
            st, _, body = srv.get("/")
            self.assertEqual(st, 200)
            self.assertIn(b"kor_dkx --web-passwort", body)


class OnlyTheServersOwnHostNamesAreAnswered(unittest.TestCase):
    """A page of another site whose name it makes resolve to 127.0.0.1 (DNS
    rebinding) sends that name as Host; such a request must read nothing,
    even with a session cookie the browser would send along."""

    def test_foreign_host_names_are_refused_and_own_names_answered(self):
        with DkxServer(password=PASSWORD,
                       ini_lines={"Support": INI_MARKER, "Web-Hostnamen": "drukkomat.example.lan, Druck2"}) as srv:
            pdf = srv.folder / "PDFs" / "Beleg.pdf"
            pdf.write_bytes(b"%PDF-1.4\n%" + INI_MARKER.encode() + b"\n%%EOF\n")
            port = srv.port
            session = srv.login(PASSWORD)
            foreign = [f"evil.example:{port}", "evil.example", f"127.0.0.1.evil.example:{port}",
                       f"localhost.evil.example:{port}", f"drukkomat.example.lan.evil:{port}"]
            paths = ["/api/status", "/api/output", "/api/output/PDFs/Beleg.pdf", "/api/logs", "/metrics", "/"]
            for host in foreign:
                for path in paths:
                    with self.subTest(host=host, path=path):
                        st, _, body = session.get(path, headers={"Host": host})
                        self.assertEqual(st, 421, body[:200])
                        self.assertNotIn(INI_MARKER.encode(), body)
                        self.assertNotIn(b"Beleg.pdf", body)
                with self.subTest(host=host, post="pause"):
                    st, _, _ = srv.post("/api/slots/1/pause", {"paused": True},
                                        headers={"Host": host, "Origin": f"http://{host}"})
                    self.assertEqual(st, 421)
            own = [f"127.0.0.1:{port}", f"localhost:{port}", f"LocalHost:{port}", f"[::1]:{port}",
                   f"drukkomat.example.lan:{port}", "druck2", f"{socket.gethostname()}:{port}"]
            for host in own:
                with self.subTest(host=host):
                    st, _, body = session.get("/api/output/PDFs/Beleg.pdf", headers={"Host": host})
                    self.assertEqual(st, 200, body[:200])
                    self.assertEqual(body, pdf.read_bytes())


def raw_response_head(port: int, request: bytes, timeout: float = 10.0) -> bytes:
    """The bytes of an answer up to the blank line after its headers, read
    straight from the socket (no HTTP library folds or checks them)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.split(b"\r\n\r\n", 1)[0]


class HeaderValuesCarryNoControlCharacters(unittest.TestCase):
    """File names come from whoever writes into PDFs (the DOS users' group);
    a CR in one must not start a header line of its own."""

    # (name on disk, fallback filename="...", filename* or None)
    NAMES = [
        ("P12\rSet-Cookie: x=1\r00.pdf", "P12_Set-Cookie: x=1_00.pdf", None),
        ("Zeile\nX-Injected: 1.pdf", "Zeile_X-Injected: 1.pdf", None),
        ("Tab\tund\x7fDEL.pdf", "Tab_und_DEL.pdf", None),
        ('Rechnung "Müller" 7.pdf', "Rechnung _M_ller_ 7.pdf", "UTF-8''Rechnung%20%22M%C3%BCller%22%207.pdf"),
        ("Beleg 2026-01.pdf", "Beleg 2026-01.pdf", None),
    ]

    def test_download_headers_stay_one_line_each(self):
        with DkxServer(password=PASSWORD) as srv:
            session = srv.login(PASSWORD)
            for name, _, _ in self.NAMES:
                (srv.folder / "PDFs" / name).write_bytes(b"%PDF-1.4\n% " + name.encode() + b"\n%%EOF\n")
            st, _, body = session.get("/api/output")
            self.assertEqual(st, 200)
            self.assertEqual(sorted(e["name"] for e in json.loads(body)["PDFs"]), sorted(n for n, _, _ in self.NAMES))
            for name, fallback, extended in self.NAMES:
                with self.subTest(name=name):
                    path = "/api/output/PDFs/" + urllib.parse.quote(name, safe="")
                    head = raw_response_head(srv.port, (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{srv.port}\r\n"
                                                        f"Cookie: {session.cookie}\r\nConnection: close\r\n\r\n").encode())
                    lines = head.split(b"\r\n")
                    self.assertEqual(lines[0], b"HTTP/1.1 200 OK", head)
                    for line in lines:
                        self.assertFalse(any(c < 0x20 or c == 0x7F for c in line), line)
                    self.assertFalse([l for l in lines if l.lower().startswith((b"set-cookie", b"x-injected"))], head)
                    disposition = [l for l in lines if l.lower().startswith(b"content-disposition:")]
                    self.assertEqual(len(disposition), 1, head)
                    value = disposition[0].split(b":", 1)[1].strip().decode("ascii")
                    expected = f'attachment; filename="{fallback}"'
                    if extended:
                        expected += f"; filename*={extended}"
                    self.assertEqual(value, expected)


class ProtocolDetails(unittest.TestCase):
    """Media types, Allow, the session's absolute lifetime and the cookie's
    Secure flag behind the configured TLS proxy."""

    @classmethod
    def setUpClass(cls):
        # 127.0.0.1 is the reverse proxy; a session lasts 4 seconds at most.
        cls.server = DkxServer(password=PASSWORD, ini_lines={"Web-Proxy": "127.0.0.1", "Web-Sitzungsdauer": "4"})
        cls.server.__enter__()
        cls.addClassCleanup(cls.server.__exit__, None, None, None)

    def test_only_json_itself_is_json(self):
        # (Content-Type, taken)
        cases = [
            ("application/json", True),
            ("application/json; charset=utf-8", True),
            ('Application/JSON;charset="UTF-8"', True),
            ("application/jsonfoo", False),
            ("application/json-patch+json", False),
            ("application/json; charset=iso-8859-1", False),
            ("application/json;", False),
            ("application/json, text/plain", False),
            ("text/json", False),
            ("application/x-www-form-urlencoded; x=application/json", False),
        ]
        for ctype, taken in cases:
            with self.subTest(ctype=ctype):
                st, h, body = self.server.post("/api/login", {"password": PASSWORD}, headers={"Content-Type": ctype})
                self.assertEqual(st, 200 if taken else 415, body[:300])
                self.assertEqual(bool([c for c in h.all("Set-Cookie") if c.startswith("dkx_sitzung=")]), taken)

    def test_allow_names_the_methods_a_route_takes(self):
        get_routes = ["/", "/app.js", "/metrics", "/api/status", "/api/logs", "/api/output",
                      "/api/output/PDFs/x.pdf", "/api/slots/1/preview?job=x"]
        post_routes = ["/api/login", "/api/logout", "/api/slots/1/pause", "/api/slots/1/printer",
                       "/api/slots/1/delete"]
        cases = ([(m, p, "GET, HEAD") for p in get_routes for m in ("POST", "PUT", "DELETE")] +
                 [(m, p, "POST") for p in post_routes for m in ("GET", "PUT", "DELETE")])
        for method, path, allowed in cases:
            with self.subTest(method=method, path=path):
                st, h, body = self.server.request(method, path, b"{}" if method != "GET" else None,
                                                  {"Content-Type": "application/json",
                                                   "Origin": self.server.base_url})
                self.assertEqual(st, 405, body[:300])
                self.assertEqual(h.all("Allow"), [allowed])

    def test_a_session_ends_at_its_lifetime_however_busy(self):
        begun = time.monotonic()
        s = self.server.login(PASSWORD)
        st, _, body = s.get("/api/logs?lines=1")
        self.assertEqual(st, 200, "the session works at first")
        # Used every half second, so the idle time-out never comes into it.
        ended = wait_for(lambda: not json.loads(s.get("/api/status")[2])["loggedIn"], 20.0, 0.5)
        self.assertTrue(ended, "the session outlived its lifetime")
        self.assertGreaterEqual(time.monotonic() - begun, 3.5)
        self.assertEqual(s.get("/api/logs?lines=1")[0], 401)
        self.assertEqual(s.post("/api/slots/1/pause", {"paused": True})[0], 401)
        self.assertEqual(self.server.login(PASSWORD).get("/api/logs?lines=1")[0], 200, "a new login works")

    def test_the_cookie_is_secure_when_the_proxy_says_https(self):
        def cookie_attrs(source, headers):
            body = json.dumps({"password": PASSWORD}).encode()
            sent = {"Content-Type": "application/json", "Origin": f"https://127.0.0.1:{self.server.port}"}
            sent.update(headers)
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=15, source_address=(source, 0))
            try:
                conn.request("POST", "/api/login", body=body, headers=sent)
                resp = conn.getresponse()
                resp.read()
                self.assertEqual(resp.status, 200)
                cookie = [v for k, v in resp.getheaders() if k.lower() == "set-cookie"][0]
                return {a.strip().lower() for a in cookie.split(";")[1:]}
            finally:
                conn.close()

        # (peer, headers, Secure expected)
        cases = [
            ("127.0.0.1", {"X-Forwarded-Proto": "https", "X-Forwarded-For": "192.0.2.5"}, True),
            ("127.0.0.1", {"X-Forwarded-Proto": "HTTPS"}, True),
            ("127.0.0.1", {"X-Forwarded-Proto": "http"}, False),
            ("127.0.0.1", {}, False),
            # Not the proxy: what it says about the scheme is not believed.
            ("127.0.0.2", {"X-Forwarded-Proto": "https"}, False),
        ]
        for peer, headers, secure in cases:
            with self.subTest(peer=peer, headers=headers):
                attrs = cookie_attrs(peer, headers)
                self.assertEqual("secure" in attrs, secure, attrs)
                self.assertTrue({"httponly", "samesite=strict", "path=/"} <= attrs, attrs)


if __name__ == "__main__":
    unittest.main()
