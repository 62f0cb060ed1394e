"""Administration through the page against the real headless server: a
slot's properties read and changed over the API, checked as the window's
dialog checks them, written to KOR_DKX.INI at once, used by the next PDF,
and every change of the page written to KOR_DKX.LOG with who made it."""

import json
import re
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import privatecups  # noqa: E402
from webserver import DkxServer, wait_for  # noqa: E402

PASSWORD = "Verwaltung-2026"
JOB_TEXT = "Rechnung für Kunde {k}\r\nPosition 1  Büroklammern   12,50\r\n"


def bmp_bytes(width: int, height: int, rgb: tuple[int, int, int]) -> bytes:
    """A 24-bit Windows bitmap of one colour."""
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def ini_values(text: str) -> dict[str, str]:
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def page_pixels(pdf: Path, dpi: int) -> tuple[int, int, bytes]:
    """The first page of pdf as width, height and RGB bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["pdftoppm", "-f", "1", "-l", "1", "-r", str(dpi), str(pdf), f"{tmp}/p"], check=True)
        data = next(Path(tmp).glob("p*.ppm")).read_bytes()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():]


def red_box(w: int, h: int, rgb: bytes):
    """The bounding box (left, top, right, bottom) of the clearly red pixels."""
    xs, ys = [], []
    for y in range(h):
        row = rgb[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            if r > 200 and g < 60 and b < 60:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


class SlotProperties(unittest.TestCase):
    def setUp(self):
        self.srv = DkxServer(password=PASSWORD)
        (self.srv.folder / "logo.bmp").write_bytes(bmp_bytes(60, 30, (255, 0, 0)))
        (self.srv.folder / "firma.JPG").write_bytes(b"\xff\xd8\xff\xe0 not decoded here")
        (self.srv.folder / "notiz.txt").write_text("kein Bild")
        (self.srv.folder / "bild.png").write_bytes(b"\x89PNG\r\n\x1a\n")
        (self.srv.folder / "link.bmp").symlink_to(self.srv.folder / "logo.bmp")
        self.srv.__enter__()
        self.addCleanup(self.srv.__exit__, None, None, None)

    def test_form_values_need_a_login_and_list_the_folders_images(self):
        srv = self.srv
        st, _, _ = srv.get("/api/slots/1/settings")
        self.assertEqual(st, 401)
        session = srv.login(PASSWORD)
        st, _, body = session.get("/api/slots/1/settings")
        self.assertEqual(st, 200, body)
        form = json.loads(body)
        self.assertEqual(form["graphics"], ["firma.JPG", "logo.bmp"])
        self.assertEqual((form["headerSideMargin"], form["headerEdgeMargin"], form["headerAlign"]), (20, 20, 1))
        self.assertFalse(form["dosMode"])
        self.assertFalse(form["dosPossible"])  # the PDF printer is no port printer
        self.assertEqual(form["trays"], [])
        self.assertTrue(form["title"].startswith("Eigenschaften von Netzdrucker 1"))

    def test_invalid_values_are_refused_with_a_message_and_change_nothing(self):
        srv = self.srv
        session = srv.login(PASSWORD)
        ini_before = srv.ini_text()
        _, _, form_before = session.get("/api/slots/1/settings")
        cases = [
            ({"headerSideMargin": -5}, "0 bis 999"),
            ({"headerEdgeMargin": 1000}, "0 bis 999"),
            ({"footerSideMargin": "zwanzig"}, "0 bis 999"),
            ({"footerEdgeMargin": "1000"}, "0 bis 999"),
            ({"footerEdgeMargin": 2.5}, "0 bis 999"),
            ({"headerName": "../logo.bmp"}, "ohne Pfad"),
            ({"headerName": "/etc/passwd"}, "ohne Pfad"),
            ({"footerName": "fehlt.bmp"}, "keine JPG- oder BMP-Datei"),
            ({"footerName": "notiz.txt"}, "keine JPG- oder BMP-Datei"),
            ({"headerName": "bild.png"}, "keine JPG- oder BMP-Datei"),
            ({"headerName": "link.bmp"}, "keine JPG- oder BMP-Datei"),
            ({"headerAlign": 3}, "Ausrichtung"),
            ({"dosMode": True}, "DOS-Modus"),
            ({"firstPageOnly": "ja"}, "1. Seite"),
            ({"archivalPdf": 1}, "PDF/A"),
            ({"tray": 0}, "Papierfach"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                # A valid margin beside the wrong value: nothing of the request is taken.
                st, _, answer = session.post("/api/slots/1/settings", {"headerSideMargin": 33, **body})
                self.assertEqual(st, 400, answer)
                self.assertIn(message, json.loads(answer)["error"])
        self.assertEqual(srv.ini_text(), ini_before)
        self.assertEqual(session.get("/api/slots/1/settings")[2], form_before)
        self.assertNotIn("Eigenschaften geändert", srv.log_text())

    def test_change_needs_session_token_and_origin(self):
        srv = self.srv
        session = srv.login(PASSWORD)
        body = {"headerSideMargin": 44}
        refusals = [
            srv.post("/api/slots/1/settings", body),
            session.post("/api/slots/1/settings", body, headers={"X-CSRF-Token": "falsch"}),
            session.post("/api/slots/1/settings", body, headers={"Origin": "http://fremd.example"}),
            session.post("/api/slots/1/settings", body, headers={"Content-Type": "text/plain"}),
        ]
        self.assertEqual([r[0] for r in refusals], [401, 403, 403, 415])
        st, h, _ = session.server.request("DELETE", "/api/slots/1/settings",
                                          headers={"Cookie": session.cookie, "Origin": srv.base_url})
        self.assertEqual((st, h.get("Allow")), (405, "GET, HEAD, POST"))
        self.assertNotIn("K-RaLR-1=44", srv.ini_text())

    def test_saved_settings_are_in_the_ini_at_once_and_place_the_logo_in_the_next_pdf(self):
        srv = self.srv
        session = srv.login(PASSWORD)
        changes = {"headerName": "logo.bmp", "headerAlign": 0, "headerSideMargin": 40, "headerEdgeMargin": "25",
                   "footerName": "", "footerAlign": 2, "footerSideMargin": 0, "footerEdgeMargin": 999,
                   "firstPageOnly": True, "dosMode": False, "archivalPdf": True}
        st, _, body = session.post("/api/slots/1/settings", changes)
        self.assertEqual(st, 200, body)
        ini = ini_values(srv.ini_text())
        self.assertTrue(srv.alive())
        expected = {"K-Name-1": "logo.bmp", "K-Ausr-1": "0", "K-RaLR-1": "40", "K-RaOU-1": "25", "F-Ausr-1": "2",
                    "F-RaLR-1": "0", "F-RaOU-1": "999", "GrafS1-1": "1", "DruTyp-1": "0", "PDFA-1": "1"}
        self.assertEqual({k: ini.get(k) for k in expected}, expected)
        form = json.loads(session.get("/api/slots/1/settings")[2])
        self.assertEqual((form["headerName"], form["headerEdgeMargin"], form["firstPageOnly"], form["archivalPdf"]),
                         ("logo.bmp", 25, True, True))

        # The audit line names the address and every old and new value.
        lines = [ln for ln in srv.log_text().splitlines() if "Webseite: Eigenschaften geändert" in ln]
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith(
            "Webseite: Eigenschaften geändert von 127.0.0.1 [ND1]: K-Name - -> logo.bmp, K-Ausr 1 -> 0, "
            "F-Ausr 1 -> 2, K-RaLR 20 -> 40, K-RaOU 20 -> 25, F-RaLR 20 -> 0, F-RaOU 20 -> 999, GrafS1 0 -> 1, "
            "PDFA 0 -> 1"),
            lines[0])

        # The next job of the slot carries the logo: 40 mm from the left,
        # 25 mm from the top; it is an archival PDF (its XMP says so).
        self.assertTrue(wait_for(lambda: srv.status()["caption"].endswith("."), 30.0, 0.2))
        srv.drop_job("SPL0001.1", JOB_TEXT.format(k=2001))
        self.assertTrue(wait_for(lambda: srv.pdfs(), 30.0, 0.2), srv.log_text()[-2000:])
        pdf = srv.pdfs()[0]
        self.assertTrue(wait_for(lambda: subprocess.run(["qpdf", "--check", str(pdf)],
                                                        capture_output=True).returncode == 0, 10.0, 0.2))
        self.assertIn(b"<pdfaid:part>1</pdfaid:part>", pdf.read_bytes())
        images = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True).stdout
        self.assertEqual(len(images.splitlines()) - 2, 1, images)
        dpi = 72
        w, h, rgb = page_pixels(pdf, dpi)
        box = red_box(w, h, rgb)
        self.assertIsNotNone(box, "no logo on the page")
        mm = 25.4 / dpi
        self.assertAlmostEqual(box[0] * mm, 40, delta=2.5)
        self.assertAlmostEqual(box[1] * mm, 25, delta=2.5)


class PaperTrays(unittest.TestCase):
    """The trays of a slot's printer, from the queues of a private scheduler:
    one with the test printer's PPD (three input slots), one raw queue."""

    TRAYS = ["Oberes Fach", "Unteres Fach", "Grossraumfach mit 2000 B"]  # names cut to 24 characters

    def setUp(self):
        cups = privatecups.require(self)
        cups.add_queue("Buero-Laser", privatecups.TEST_PPD)
        cups.add_queue("Etiketten")
        # Slot 1 on the queue with trays, slot 2 on the raw queue (the last
        # one the start asks for its page size), slot 3 on the PDF printer.
        self.srv = DkxServer(password=PASSWORD, env={"CUPS_SERVER": cups.socket},
                             ini_lines={"ND-1": "Buero-Laser", "ND-2": "Etiketten", "ND-3": "KORVAL PDF-Drucker"})
        self.srv.__enter__()
        self.addCleanup(self.srv.__exit__, None, None, None)
        self.session = self.srv.login(PASSWORD)

    def form(self, n: int) -> dict:
        st, _, body = self.session.get(f"/api/slots/{n}/settings")
        self.assertEqual(st, 200, body)
        return json.loads(body)

    def test_each_slot_lists_the_trays_of_its_own_printer(self):
        self.assertEqual([self.srv.slot(n)["printer"] for n in (1, 2, 3)],
                         ["Buero-Laser", "Etiketten", "KORVAL PDF-Drucker"])
        self.assertIn("Etiketten", self.srv.slot(1)["printers"])
        forms = {n: self.form(n) for n in (1, 2, 3)}
        self.assertEqual(forms[1]["trays"], self.TRAYS)
        self.assertEqual(forms[2]["trays"], [], "a raw queue has no trays")
        self.assertEqual(forms[3]["trays"], [], "the PDF printer has no trays")
        self.assertEqual([forms[n]["tray"] for n in (1, 2, 3)], [-1, -1, -1])

    def test_a_chosen_tray_is_saved_at_once_and_shown(self):
        srv = self.srv
        st, _, body = self.session.post("/api/slots/1/settings", {"tray": 2})
        self.assertEqual(st, 200, body)
        self.assertEqual(json.loads(body)["settings"]["tray"], 2)
        self.assertTrue(srv.alive())
        self.assertEqual(ini_values(srv.ini_text()).get("P-Fach-1"), "2")
        self.assertEqual((self.form(1)["tray"], self.form(1)["trays"]), (2, self.TRAYS))
        lines = [ln for ln in srv.log_text().splitlines() if "Webseite: Eigenschaften geändert" in ln]
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith("[ND1]: P-Fach -1 -> 2"), lines[0])
        # Back to none, and the choice of another slot stays its own.
        self.assertEqual(self.session.post("/api/slots/1/settings", {"tray": 0})[0], 200)
        self.assertEqual(self.session.post("/api/slots/1/settings", {"tray": -1})[0], 200)
        self.assertEqual(ini_values(srv.ini_text()).get("P-Fach-1"), "-1")
        self.assertEqual(self.session.post("/api/slots/1/settings", {"tray": 1})[0], 200)
        self.assertEqual(srv.stop(), 0)
        srv.start()
        self.session = srv.login(PASSWORD)
        self.assertEqual((self.form(1)["tray"], self.form(2)["tray"]), (1, -1))

    def test_a_tray_the_printer_does_not_have_is_refused_and_changes_nothing(self):
        srv = self.srv
        self.assertEqual(self.session.post("/api/slots/1/settings", {"tray": 1})[0], 200)
        ini_before = srv.ini_text()
        log_before = srv.log_text()
        forms_before = [self.form(n) for n in (1, 2, 3)]
        cases = [
            (1, {"tray": 3}, "eines der Fächer"),
            (1, {"tray": 99}, "eines der Fächer"),
            (1, {"tray": -2}, "eines der Fächer"),
            (1, {"tray": 1.5}, "eines der Fächer"),
            (1, {"tray": "2"}, "eines der Fächer"),
            (1, {"tray": None}, "eines der Fächer"),
            (2, {"tray": 0}, "keine Papierfächer"),
            (3, {"tray": 0}, "keine Papierfächer"),
        ]
        for n, body, message in cases:
            with self.subTest(slot=n, body=body):
                # A valid margin beside the wrong tray: nothing of the request is taken.
                st, _, answer = self.session.post(f"/api/slots/{n}/settings", {"headerSideMargin": 33, **body})
                self.assertEqual(st, 400, answer)
                self.assertIn("Papierfach", json.loads(answer)["error"])
                self.assertIn(message, json.loads(answer)["error"])
        self.assertEqual(srv.ini_text(), ini_before)
        self.assertEqual(srv.log_text(), log_before)
        self.assertEqual([self.form(n) for n in (1, 2, 3)], forms_before)


class DosMode(unittest.TestCase):
    def test_dos_mode_is_open_to_a_port_printer_only(self):
        with DkxServer(password=PASSWORD, ini_lines={"ND-4": "Net Use LPT4"}) as srv:
            session = srv.login(PASSWORD)
            form = json.loads(session.get("/api/slots/4/settings")[2])
            self.assertTrue(form["dosPossible"])
            st, _, body = session.post("/api/slots/4/settings", {"dosMode": True})
            self.assertEqual(st, 200, body)
            self.assertEqual(ini_values(srv.ini_text()).get("DruTyp-4"), "1")
            self.assertEqual(session.post("/api/slots/1/settings", {"dosMode": True})[0], 400)
            self.assertEqual(ini_values(srv.ini_text()).get("DruTyp-1"), "0")


class HandSetGraphic(unittest.TestCase):
    def test_a_path_set_in_the_file_may_stay_while_other_fields_change(self):
        with DkxServer(password=PASSWORD, ini_lines={"F-Name-1": "/srv/logos/fuss.jpg"}) as srv:
            session = srv.login(PASSWORD)
            form = json.loads(session.get("/api/slots/1/settings")[2])
            self.assertEqual(form["footerName"], "/srv/logos/fuss.jpg")
            # The form sends every field back, the hand-set name unchanged.
            st, _, body = session.post("/api/slots/1/settings", {"footerName": form["footerName"],
                                                                 "footerSideMargin": 5})
            self.assertEqual(st, 200, body)
            ini = ini_values(srv.ini_text())
            self.assertEqual((ini.get("F-Name-1"), ini.get("F-RaLR-1")), ("/srv/logos/fuss.jpg", "5"))
            # Another path is still refused.
            self.assertEqual(session.post("/api/slots/1/settings", {"footerName": "/srv/logos/neu.jpg"})[0], 400)


class AuditTrail(unittest.TestCase):
    def test_each_change_of_the_page_writes_one_line_with_the_address(self):
        with DkxServer(password=PASSWORD) as srv:
            session = srv.login(PASSWORD)
            srv.drop_job("SPL0007.2", JOB_TEXT.format(k=7))
            # Slot 2 holds its job: the start-up delay is still running, and it is paused below.
            self.assertEqual(session.post("/api/slots/2/pause", {"paused": True})[0], 200)
            self.assertTrue(wait_for(lambda: "SPL0007.2" in srv.slot(2)["jobs"], 10.0))
            steps = [
                ("/api/slots/2/pause", {"paused": False}),
                ("/api/slots/2/pause", {"paused": True}),
                ("/api/slots/3/printer", {"printer": "KORVAL PDF-Drucker"}),
                ("/api/slots/2/delete", {"job": "SPL0007.2"}),
                ("/api/slots/3/settings", {"headerSideMargin": 12}),
            ]
            for path, body in steps:
                st, _, answer = session.post(path, body)
                self.assertEqual(st, 200, (path, answer))
            self.assertEqual(session.post("/api/logout", {})[0], 200)
            # A refused change writes nothing.
            self.assertEqual(session.post("/api/slots/3/settings", {"headerSideMargin": 13})[0], 401)

            lines = [ln for ln in srv.log_text().splitlines()
                     if "Webseite: " in ln and " von " in ln and "Web-Adresse" not in ln]
            wanted = [
                "Webseite: Anmeldung von 127.0.0.1",
                "Webseite: Netzdrucker angehalten von 127.0.0.1 (vorher: freigegeben) [ND2]",
                "Webseite: Netzdrucker freigegeben von 127.0.0.1 (vorher: angehalten) [ND2]",
                "Webseite: Netzdrucker angehalten von 127.0.0.1 (vorher: freigegeben) [ND2]",
                "Webseite: Drucker gewählt von 127.0.0.1: KORVAL PDF-Drucker (vorher: Bitte Drucker auswählen) [ND3]",
                "Webseite: DruJob gelöscht von 127.0.0.1: SPL0007.2 [ND2]",
                "Webseite: Eigenschaften geändert von 127.0.0.1 [ND3]: K-RaLR 20 -> 12",
                "Webseite: Abmeldung von 127.0.0.1",
            ]
            self.assertEqual(len(lines), len(wanted), "\n".join(lines))
            for line, text in zip(lines, wanted):
                self.assertTrue(line.endswith(text), (line, text))

    def test_behind_the_configured_proxy_the_forwarded_address_is_logged(self):
        with DkxServer(password=PASSWORD, ini_lines={"Web-Proxy": "127.0.0.1"}) as srv:
            forwarded = {"X-Forwarded-For": "203.0.113.9, 198.51.100.7"}
            st, h, body = srv.post("/api/login", {"password": PASSWORD}, headers=forwarded)
            self.assertEqual(st, 200, body)
            cookie = next(c for c in h.all("Set-Cookie") if c.startswith("dkx_sitzung=")).split(";", 1)[0]
            headers = {"Cookie": cookie, "X-CSRF-Token": json.loads(body)["csrf"], **forwarded}
            self.assertEqual(srv.post("/api/slots/4/pause", {"paused": True}, headers=headers)[0], 200)
            log = srv.log_text()
            self.assertIn("Webseite: Anmeldung von 198.51.100.7", log)
            self.assertIn("Webseite: Netzdrucker angehalten von 198.51.100.7 (vorher: freigegeben) [ND4]", log)


def raw_exchange(port: int, head: bytes, body: bytes, timeout: float = 10.0) -> bytes:
    """Sends a request head and as much of body as the server takes, then
    reads what it answers until it closes."""
    out = b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(head)
            s.sendall(body)
        except OSError:
            pass  # the server may refuse before the body is through
        try:
            while chunk := s.recv(65536):
                out += chunk
        except OSError:
            pass
    return out


class GraphicUpload(unittest.TestCase):
    def setUp(self):
        self.srv = DkxServer(password=PASSWORD)
        (self.srv.folder / "alt.bmp").write_bytes(bmp_bytes(4, 4, (0, 0, 255)))
        self.srv.__enter__()
        self.addCleanup(self.srv.__exit__, None, None, None)
        self.session = self.srv.login(PASSWORD)

    def upload(self, name: str, data: bytes, headers=None):
        return self.session.post("/api/graphics?name=" + name, raw=data,
                                 headers={"Content-Type": "application/octet-stream", **(headers or {})})

    def files(self) -> set[str]:
        return {p.name for p in self.srv.folder.iterdir()}

    def test_a_bitmap_is_stored_listed_and_logged(self):
        srv = self.srv
        # 700 x 700 pixels: 1.4 MiB, far more than any other request may bring.
        picture = bmp_bytes(700, 700, (10, 200, 30))
        st, _, body = self.upload("Firmen-Logo_2.BMP", picture)
        self.assertEqual(st, 200, body)
        self.assertEqual((srv.folder / "Firmen-Logo_2.BMP").read_bytes(), picture)
        self.assertEqual(oct((srv.folder / "Firmen-Logo_2.BMP").stat().st_mode & 0o777), "0o644")
        self.assertEqual(json.loads(body)["graphics"], ["Firmen-Logo_2.BMP", "alt.bmp"])
        self.assertFalse([n for n in self.files() if n.startswith(".upload")], "no temporary left")
        lines = [ln for ln in srv.log_text().splitlines() if "Webseite: Grafik hochgeladen" in ln]
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].endswith(
            f"Webseite: Grafik hochgeladen von 127.0.0.1: Firmen-Logo_2.BMP ({len(picture)} Bytes)"), lines[0])
        # Usable at once as a slot's graphic.
        st, _, body = self.session.post("/api/slots/2/settings", {"footerName": "Firmen-Logo_2.BMP"})
        self.assertEqual(st, 200, body)
        self.assertIn("F-Name-2=Firmen-Logo_2.BMP", srv.ini_text())

    def test_refused_uploads_store_nothing(self):
        srv = self.srv
        png = b"\x89PNG\r\n\x1a\n" + b"\0" * 200
        cases = [
            ("bild.bmp", png, 400, "keine lesbare BMP-Datei"),
            ("bild.jpg", bmp_bytes(8, 8, (1, 2, 3)), 400, "keine lesbare JPG-Datei"),
            ("kaputt.bmp", bmp_bytes(8, 8, (1, 2, 3))[:60], 400, "keine lesbare BMP-Datei"),
            ("leer.bmp", b"", 400, "leer"),
            ("ordner%2Fbild.bmp", bmp_bytes(8, 8, (1, 2, 3)), 400, "ohne Pfad"),
            ("..%2Falt2.bmp", bmp_bytes(8, 8, (1, 2, 3)), 400, "ohne Pfad"),
            (".versteckt.bmp", bmp_bytes(8, 8, (1, 2, 3)), 400, "Dateiname"),
            ("bild.png", png, 400, "Dateiname"),
            ("alt.bmp", bmp_bytes(8, 8, (1, 2, 3)), 409, "gibt es schon"),
        ]
        before = {p.name: p.read_bytes() for p in srv.folder.iterdir() if p.is_file()}
        for name, data, status, message in cases:
            with self.subTest(name=name):
                st, _, body = self.upload(name, data)
                self.assertEqual(st, status, body)
                self.assertIn(message, json.loads(body)["error"])
        # Session, token and media type as for every change.
        self.assertEqual(srv.post("/api/graphics?name=neu.bmp", raw=bmp_bytes(2, 2, (0, 0, 0)),
                                  headers={"Content-Type": "application/octet-stream"})[0], 401)
        self.assertEqual(self.upload("neu.bmp", bmp_bytes(2, 2, (0, 0, 0)), {"X-CSRF-Token": "x"})[0], 403)
        self.assertEqual(self.upload("neu.bmp", bmp_bytes(2, 2, (0, 0, 0)), {"Content-Type": "image/bmp"})[0], 415)

        # 50 MB: refused from its length, before the body is read.
        head = (f"POST /api/graphics?name=riesig.bmp HTTP/1.1\r\nHost: 127.0.0.1:{srv.port}\r\n"
                f"Origin: {srv.base_url}\r\nCookie: {self.session.cookie}\r\nX-CSRF-Token: {self.session.csrf}\r\n"
                f"Content-Type: application/octet-stream\r\nContent-Length: {50 * 1024 * 1024}\r\n\r\n").encode()
        answer = raw_exchange(srv.port, head, b"BM" + b"\0" * (1024 * 1024))
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:100])

        after = {p.name: p.read_bytes() for p in srv.folder.iterdir() if p.is_file()}
        self.assertEqual(set(after), set(before))
        self.assertEqual(after["alt.bmp"], before["alt.bmp"])
        self.assertNotIn("Grafik hochgeladen", srv.log_text())
        self.assertTrue(srv.alive())
        # Another route still takes no more than before: cut off (0) or
        # refused by its length, never read as a login (403).
        big = {"password": "x" * (100 * 1024)}
        self.assertIn(status_of(raw_exchange(srv.port, (
            f"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:{srv.port}\r\nOrigin: {srv.base_url}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(json.dumps(big))}\r\n\r\n").encode(),
            json.dumps(big).encode())), (0, 413))


class PasswordChange(unittest.TestCase):
    def test_the_old_password_is_needed_and_the_new_one_holds_after_a_restart(self):
        with DkxServer(password=PASSWORD) as srv:
            mine = srv.login(PASSWORD)
            other = srv.login(PASSWORD)
            hash_before = ini_values(srv.ini_text())["Web-Passwort"]

            for body, status in (({"old": "falsch", "new": "Neu-2027!"}, 403), ({"new": "Neu-2027!"}, 403),
                                 ({"old": PASSWORD, "new": ""}, 400), ({"old": PASSWORD, "new": "a\nb"}, 400)):
                with self.subTest(body=body):
                    self.assertEqual(mine.post("/api/password", body)[0], status)
            self.assertEqual(ini_values(srv.ini_text())["Web-Passwort"], hash_before)
            self.assertEqual(other.get("/api/logs")[0], 200, "a refused change ends no session")
            self.assertEqual(srv.post("/api/password", {"old": PASSWORD, "new": "x"})[0], 401)

            st, _, body = mine.post("/api/password", {"old": PASSWORD, "new": "Neu-2027!"})
            self.assertEqual(st, 200, body)
            self.assertNotEqual(ini_values(srv.ini_text())["Web-Passwort"], hash_before)
            self.assertNotIn("Neu-2027!", srv.ini_text() + srv.log_text())
            self.assertEqual(other.get("/api/logs")[0], 401, "the other session has ended")
            # The session that changed it goes on, and a save of the slots keeps the new password.
            self.assertEqual(mine.post("/api/slots/1/settings", {"headerSideMargin": 21})[0], 200)
            self.assertEqual(srv.post("/api/login", {"password": PASSWORD})[0], 403)
            # Three failures in a row: the next attempt waits a second.
            self.assertTrue(wait_for(lambda: srv.post("/api/login", {"password": "Neu-2027!"})[0] == 200, 10.0, 0.5))
            log = srv.log_text()
            self.assertEqual(log.count("Webseite: Passwort geändert von 127.0.0.1"), 1)
            self.assertEqual(log.count("Webseite: Passwortänderung abgelehnt (altes Passwort falsch) von 127.0.0.1"), 2)

            self.assertEqual(srv.stop(), 0)
            srv.start()
            srv.login("Neu-2027!")
            self.assertIn("K-RaLR-1=21", srv.ini_text())


def status_of(answer: bytes) -> int:
    return int(answer[9:12]) if answer.startswith(b"HTTP/1.") else 0


if __name__ == "__main__":
    unittest.main()
