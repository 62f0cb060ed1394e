"""The running service as an administrator meets it, through the page and
signals: a printer chosen on the page is in KOR_DKX.INI at once and survives
SIGKILL, a save that fails is reported as a failure, and SIGHUP rereads the
file (slots, password, host names) without a restart."""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from webserver import DkxServer, wait_for  # noqa: E402

PASSWORD = "Kassen-Passwort 42"
PDF = "KORVAL PDF-Drucker"
EMAIL = "KORVAL Email-Versand"


def ini_value(text: str, section: str, key: str):
    """The value of key in section, names ignoring case, or None."""
    current = None
    for line in text.splitlines():
        m = re.match(r"\s*\[(.*)\]\s*$", line)
        if m:
            current = m.group(1).strip().lower()
            continue
        if current == section.lower() and "=" in line:
            k, v = line.split("=", 1)
            if k.strip().lower() == key.lower():
                return v.strip()
    return None


class SavedAtOnce(unittest.TestCase):
    def test_a_printer_chosen_on_the_page_survives_sigkill(self):
        server = DkxServer(password=PASSWORD)
        with server:
            session = server.login(PASSWORD)
            st, _, body = session.post("/api/slots/3/printer", {"printer": EMAIL})
            self.assertEqual(st, 200, body)
            # In the file when the answer comes, not only at program end.
            self.assertEqual(ini_value(server.ini_text(), "Konfiguration-1", "ND-3"), EMAIL)
            server.proc.send_signal(signal.SIGKILL)
            server.proc.wait(10)
            self.assertEqual(ini_value(server.ini_text(), "Konfiguration-1", "ND-3"), EMAIL)
            self.assertEqual(ini_value(server.ini_text(), "Konfiguration-1", "ND-1"), PDF)
            # The next start shows the choice.
            server.start()
            self.assertEqual(server.slot(3)["printer"], EMAIL)

    def test_a_save_that_fails_is_logged_and_not_answered_as_success(self):
        server = DkxServer(password=PASSWORD)
        with server:
            session = server.login(PASSWORD)
            ini = server.folder / "KOR_DKX.INI"
            before = ini.read_bytes()
            os.chmod(ini, 0o444)
            try:
                st, _, body = session.post("/api/slots/3/printer", {"printer": EMAIL})
            finally:
                os.chmod(ini, 0o640)
            self.assertEqual(st, 500, body)
            self.assertIn("nicht gespeichert", json.loads(body)["error"])
            self.assertEqual(ini.read_bytes(), before)
            self.assertIn("Einstellungen nicht gespeichert: ", server.log_text())


class ReloadOnSighup(unittest.TestCase):
    def test_sighup_takes_slots_password_and_host_names_from_the_file(self):
        server = DkxServer()
        with server:
            self.assertFalse(server.status()["passwordSet"])
            # The administrator sets a password and edits the file by hand
            # while the service runs.
            server.set_password(PASSWORD)
            text = server.ini_text().replace(f"ND-2={EMAIL}", f"ND-2={PDF}")
            text = text.replace("[Konfiguration-1]\r\n", "[Konfiguration-1]\r\nWeb-Hostnamen=drucker.example\r\n"
                                "ND-4=KORVAL Email-Versand\r\n")
            (server.folder / "KOR_DKX.INI").write_bytes(text.encode("utf-8"))
            self.assertFalse(server.status()["passwordSet"], "taken before the reload")
            st, _, _ = server.get("/api/status", {"Host": "drucker.example"})
            self.assertNotEqual(st, 200)

            server.proc.send_signal(signal.SIGHUP)
            self.assertTrue(wait_for(lambda: "Konfiguration neu gelesen: " in server.log_text(), 15, 0.1),
                            server.log_text()[-2000:])
            self.assertTrue(server.alive())
            status = server.status()
            self.assertTrue(status["passwordSet"])
            self.assertEqual(status["slots"][1]["printer"], PDF)
            self.assertEqual(status["slots"][3]["printer"], EMAIL)
            st, _, _ = server.get("/api/status", {"Host": "drucker.example"})
            self.assertEqual(st, 200)
            session = server.login(PASSWORD)
            st, _, body = session.post("/api/slots/1/pause", {"paused": True})
            self.assertEqual(st, 200, body)

            # A second reload with a new password ends the sessions of the
            # old one; the pause stays, it is no setting of the file.
            server.set_password("Neues Passwort 7")
            server.proc.send_signal(signal.SIGHUP)
            self.assertTrue(wait_for(lambda: server.log_text().count("Konfiguration neu gelesen: ") == 2, 15, 0.1))
            st, _, _ = session.post("/api/slots/1/pause", {"paused": False})
            self.assertEqual(st, 401)
            self.assertTrue(server.slot(1)["paused"])
            server.login("Neues Passwort 7")


class ReloadOfAFileThatCannotBeTaken(unittest.TestCase):
    """A reload that finds no configuration of its own keeps the running one:
    the slots, the server settings and the page's password. A line says
    why; a good file is taken again at the next SIGHUP."""

    def test_unreadable_emptied_removed_or_foreign_files_keep_the_running_configuration(self):
        server = DkxServer(password=PASSWORD, ini_lines={"ND-3": EMAIL})
        with server:
            ini = server.folder / "KOR_DKX.INI"
            good = ini.read_bytes()

            def make_folder():
                ini.unlink()
                ini.mkdir()

            cases = [
                ("random bytes", lambda: ini.write_bytes(random.Random(7).randbytes(4096)),
                 "hat keinen Abschnitt [Konfiguration-1]"),
                ("emptied", lambda: ini.write_bytes(b""), "hat keinen Abschnitt [Konfiguration-1]"),
                ("another instance's section only",
                 lambda: ini.write_bytes(b"[Konfiguration-2]\r\nND-1=KORVAL Email-Versand\r\n"),
                 "hat keinen Abschnitt [Konfiguration-1]"),
                ("removed", lambda: ini.unlink(), "fehlt"),
                ("made a folder", make_folder, "ist ein Ordner"),
            ]
            for number, (what, spoil, why) in enumerate(cases, start=1):
                with self.subTest(what):
                    line = f"Konfiguration nicht neu gelesen: {ini} {why}, die laufende bleibt"
                    refused = server.log_text().count(line)
                    spoil()
                    server.proc.send_signal(signal.SIGHUP)
                    self.assertTrue(wait_for(lambda: server.log_text().count(line) == refused + 1, 15, 0.1),
                                    server.log_text()[-2000:])
                    self.assertTrue(server.alive())
                    status = server.status()
                    self.assertEqual([s["printer"] for s in status["slots"][:3]], [PDF, EMAIL, EMAIL])
                    self.assertTrue(status["passwordSet"])
                    server.login(PASSWORD)
                    # The slot still prints.
                    job = server.drop_job(f"SPL000{number}.1", f"Rechnung {what}\r\n" + "." * 40 + "\r\n")
                    self.assertTrue(wait_for(lambda: not job.exists(), 30, 0.1), server.log_text()[-2000:])

                    # The file set right again is taken.
                    if ini.is_dir():
                        shutil.rmtree(ini)
                    for fix, printer in ((good.replace(EMAIL.encode(), PDF.encode()), PDF), (good, EMAIL)):
                        reloads = server.log_text().count("Konfiguration neu gelesen: ")
                        ini.write_bytes(fix)
                        server.proc.send_signal(signal.SIGHUP)
                        self.assertTrue(wait_for(lambda: server.log_text().count("Konfiguration neu gelesen: ")
                                                 == reloads + 1, 15, 0.1), server.log_text()[-2000:])
                        self.assertEqual(server.slot(3)["printer"], printer)
            pdfs = server.pdfs()
            self.assertEqual(len(pdfs), len(cases))
            texts = ""
            for pdf in pdfs:
                self.assertTrue(wait_for(lambda: subprocess.run(["qpdf", "--check", str(pdf)],
                                                                capture_output=True).returncode == 0, 10, 0.2), pdf)
                texts += subprocess.run(["pdftotext", "-enc", "UTF-8", str(pdf), "-"], capture_output=True,
                                        text=True).stdout
            for what, _, _ in cases:
                self.assertIn(f"Rechnung {what}", texts)


if __name__ == "__main__":
    unittest.main()
