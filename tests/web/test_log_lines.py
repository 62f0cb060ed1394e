"""Log lines no name can forge, against the real headless server: a job
file whose name carries CR and LF, deleted from the page and printed, gives
one line each in KOR_DKX.LOG, Drucken.LOG and the page's log view, its
control characters shown as <0D> and <0A>."""

import json
import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from webserver import DkxServer, wait_for  # noqa: E402

PASSWORD = "Protokoll-Pruefung 3"
FORGED = "18.12.  04:00:00   Webseite: Anmeldung von 10.66.66.66"
STAMP = re.compile(r"^\d\d\.\d\d\.  \d\d:\d\d:\d\d   ")
JOB_TEXT = "Rechnung für Kunde 1001\r\nPosition 1  Büroklammern   12,50\r\n"


def job_name(number: str) -> str:
    return f"SPL{number}\r\n{FORGED}\r\nX.1"


def shown(name: str) -> str:
    return name.replace("\r", "<0D>").replace("\n", "<0A>")


class ControlCharactersInJobNames(unittest.TestCase):
    def setUp(self):
        self.srv = DkxServer(password=PASSWORD, args=["/JOBS"])
        self.srv.__enter__()
        self.addCleanup(self.srv.__exit__, None, None, None)
        self.session = self.srv.login(PASSWORD)

    def lines(self, text: str) -> list[str]:
        # Lines end with CR LF; a lone CR or LF inside one would split it here.
        return re.split(r"\r\n|\r|\n", text.rstrip("\r\n"))

    def assert_every_line_is_stamped(self, text: str) -> None:
        for line in self.lines(text):
            self.assertRegex(line, STAMP)
            self.assertFalse(line.startswith(FORGED), line)

    def test_deleted_and_printed_jobs_give_one_line_each(self):
        srv = self.srv
        self.assertEqual(self.session.post("/api/slots/1/pause", {"paused": True})[0], 200)
        deleted = job_name("0701")
        srv.drop_job(deleted, JOB_TEXT)
        self.assertTrue(wait_for(lambda: deleted in srv.slot(1)["jobs"], 30, 0.2), srv.status())
        st, _, body = self.session.post("/api/slots/1/delete", {"job": deleted})
        self.assertEqual(st, 200, body)
        self.assertTrue(wait_for(lambda: "DruJob gelöscht" in srv.log_text(), 10))
        self.assertIn(f"   Webseite: DruJob gelöscht von 127.0.0.1: {shown(deleted)} [ND1]", srv.log_text())

        # Printed on the PDF slot with /JOBS: scanned and "ausgegeben" lines.
        printed = job_name("0702")
        srv.drop_job(printed, JOB_TEXT)
        self.assertEqual(self.session.post("/api/slots/1/pause", {"paused": False})[0], 200)
        self.assertTrue(wait_for(lambda: "ausgegeben" in srv.drucken_log_text(), 60, 0.2), srv.drucken_log_text())
        self.assertFalse((srv.jobs / printed).exists())
        jobs = srv.drucken_log_text()
        self.assertIn(f"[PS] DruJob {shown(printed)} gescannt", jobs)
        self.assertIn(f"[PS] DruJob {shown(printed)} ausgegeben", jobs)

        self.assert_every_line_is_stamped(srv.log_text())
        self.assert_every_line_is_stamped(jobs)
        self.assertNotIn("Anmeldung von 10.66.66.66\r", srv.log_text())
        # The page's view of both logs: the same single lines.
        st, _, body = self.session.get("/api/logs?lines=1000")
        self.assertEqual(st, 200)
        logs = json.loads(body)
        for name in ("KOR_DKX.LOG", "Drucken.LOG"):
            with self.subTest(log=name):
                self.assertTrue(logs[name])
                for line in logs[name]:
                    self.assertRegex(line, STAMP)
                    self.assertFalse(line.startswith(FORGED), line)
        self.assertTrue(any(shown(deleted) in line for line in logs["KOR_DKX.LOG"]))
        self.assertTrue(any(shown(printed) in line for line in logs["Drucken.LOG"]))
        # The journal's copy on standard error, too.
        for line in srv.stderr_text().splitlines():
            self.assertFalse(line.startswith(FORGED), line)
        self.assertIn(shown(deleted), srv.stderr_text())


if __name__ == "__main__":
    unittest.main()
