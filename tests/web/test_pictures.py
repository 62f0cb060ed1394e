"""Uploaded graphics against the real headless server: a picture is checked
off the event loop, within the bounds a logo needs (an A4 page at one pixel
per 0.1 mm, at most 100 scans, data that does not end early), and a name
that is there in any letter case is taken, since printing finds graphics
by their name ignoring case."""

import socket
import sys
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from jpegfiles import grey_jpeg  # noqa: E402
from test_admin import bmp_bytes  # noqa: E402
from webserver import DkxServer, answers_status  # noqa: E402

PASSWORD = "Logo-Pruefung 7"


def status_of(answer: bytes) -> int:
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


class UploadedPictures(unittest.TestCase):
    def setUp(self):
        self.srv = DkxServer(password=PASSWORD, ini_lines={"K-Name-1": "Firma.bmp", "F-Name-1": "Fuss.JPG"})
        (self.srv.folder / "Firma.bmp").write_bytes(bmp_bytes(40, 20, (255, 0, 0)))
        (self.srv.folder / "Fuss.JPG").write_bytes(grey_jpeg(64, 32))
        self.srv.__enter__()
        self.addCleanup(self.srv.__exit__, None, None, None)
        self.session = self.srv.login(PASSWORD)

    def upload(self, name: str, data: bytes):
        return self.session.post("/api/graphics?name=" + name, raw=data,
                                 headers={"Content-Type": "application/octet-stream"})

    def upload_head(self, name: str, size: int) -> bytes:
        return (f"POST /api/graphics?name={name} HTTP/1.1\r\nHost: 127.0.0.1:{self.srv.port}\r\n"
                f"Origin: {self.srv.base_url}\r\nCookie: {self.session.cookie}\r\n"
                f"X-CSRF-Token: {self.session.csrf}\r\nContent-Type: application/octet-stream\r\n"
                f"Content-Length: {size}\r\nConnection: close\r\n\r\n").encode()

    def files(self) -> dict:
        """The program folder's files but the logs, which the server writes."""
        return {p.name: p.read_bytes() for p in self.srv.folder.iterdir()
                if p.is_file() and p.suffix.upper() != ".LOG"}

    def test_pictures_beyond_a_logos_bounds_are_refused_and_others_kept(self):
        whole = grey_jpeg(800, 600)
        progressive = grey_jpeg(800, 600, 10)
        # Only the head of a picture of 8192 x 8192 and a few bytes of data.
        claims = grey_jpeg(8192, 8192)[:170]
        refused = [
            ("behauptet.jpg", claims),
            ("abgeschnitten.jpg", whole[:len(whole) // 2]),
            ("progressiv-halb.jpg", progressive[:len(progressive) - 40]),
            ("zu-breit.jpg", grey_jpeg(2971, 16)),
            ("zu-hoch.jpg", grey_jpeg(16, 2971)),
            ("zu-viele-scans.jpg", grey_jpeg(64, 64, 101)),
        ]
        before = self.files()
        for name, data in refused:
            with self.subTest(name=name):
                st, _, body = self.upload(name, data)
                self.assertEqual(st, 400, body)
                self.assertIn("keine lesbare JPG-Datei", body.decode())
        self.assertEqual(self.files(), before)
        self.assertNotIn("Grafik hochgeladen", self.srv.log_text())

        kept = [("seite.jpg", grey_jpeg(2100, 2970)), ("quer.jpg", grey_jpeg(2970, 2100, 2)),
                ("progressiv.jpg", progressive), ("hundert-scans.jpg", grey_jpeg(64, 64, 100))]
        for name, data in kept:
            with self.subTest(name=name):
                st, _, body = self.upload(name, data)
                self.assertEqual(st, 200, body)
                self.assertEqual((self.srv.folder / name).read_bytes(), data)
                self.assertIn(f"Webseite: Grafik hochgeladen von 127.0.0.1: {name} ({len(data)} Bytes)",
                              self.srv.log_text())

    def test_status_answers_while_a_costly_picture_is_checked(self):
        # 2 MiB of a picture at the size bound in 100,000 scans: decoding it
        # whole takes the better part of a minute.
        data = grey_jpeg(2970, 2100, 100_000)
        self.assertLess(len(data), 2 * 1024 * 1024)
        answer = bytearray()

        def send():
            with socket.create_connection(("127.0.0.1", self.srv.port), timeout=120) as s:
                s.sendall(self.upload_head("scans.jpg", len(data)) + data)
                while chunk := s.recv(65536):
                    answer.extend(chunk)

        sender = threading.Thread(target=send)
        sender.start()
        try:
            polls = 0
            while sender.is_alive() or polls == 0:
                # Each poll waits 2 s at most: a loop that decodes does not
                # answer within the minute.
                self.assertTrue(answers_status(self.srv), "GET /api/status went unanswered during the upload")
                polls += 1
        finally:
            sender.join(150)
        self.assertEqual(status_of(bytes(answer)), 400, bytes(answer[:300]))
        self.assertIn("keine lesbare JPG-Datei", bytes(answer).decode(errors="replace"))
        self.assertFalse((self.srv.folder / "scans.jpg").exists())

    def test_a_name_there_in_another_case_is_taken(self):
        cases = [("FIRMA.BMP", bmp_bytes(40, 20, (0, 0, 255))), ("firma.bmp", bmp_bytes(8, 8, (0, 0, 255))),
                 ("fuss.jpg", grey_jpeg(16, 16)), ("FUSS.jpg", grey_jpeg(16, 16))]
        before = self.files()
        for name, data in cases:
            with self.subTest(name=name):
                st, _, body = self.upload(name, data)
                self.assertEqual(st, 409, body)
                self.assertIn("gibt es schon", body.decode())
        self.assertEqual(self.files(), before)
        # Another name is still free.
        self.assertEqual(self.upload("Firma2.bmp", bmp_bytes(8, 8, (0, 0, 255)))[0], 200)


if __name__ == "__main__":
    unittest.main()
