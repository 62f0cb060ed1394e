"""/metrics of the real headless server, read with the Prometheus text-format
parser: the families, their types and labels, and counters and gauges that
follow what the server does."""

import sys
import unittest
from pathlib import Path

from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, str(Path(__file__).resolve().parent))

from webserver import DkxServer, wait_for  # noqa: E402

PASSWORD = "Metrik-Passwort"
SLOTS = [str(n) for n in range(1, 9)]
PATHS = ["printer", "pdf", "mail", "port"]
STATES = ["check", "notused", "unknown", "printing", "waiting", "error", "stopped"]
JOB_TEXT = "Rechnung für Kunde {k}\r\nPosition 1  Büroklammern   12,50\r\n"

# family name as the parser gives it (counters without "_total") -> (type, sample name, label sets)
EXPECTED = {
    "drukkomat_jobs_waiting": ("gauge", "drukkomat_jobs_waiting", [{"slot": s} for s in SLOTS]),
    "drukkomat_jobs_output": ("counter", "drukkomat_jobs_output_total",
                              [{"slot": s, "path": p} for s in SLOTS for p in PATHS]),
    "drukkomat_errors": ("counter", "drukkomat_errors_total", [{"slot": s} for s in SLOTS]),
    "drukkomat_slot_state": ("gauge", "drukkomat_slot_state",
                             [{"slot": s, "state": st} for s in SLOTS for st in STATES]),
    "drukkomat_slot_paused": ("gauge", "drukkomat_slot_paused", [{"slot": s} for s in SLOTS]),
    "drukkomat_seconds_since_last_tick": ("gauge", "drukkomat_seconds_since_last_tick", [{}]),
}


def key(labels: dict) -> tuple:
    return tuple(sorted(labels.items()))


class Metrics:
    """One scrape: families by name and sample values by (name, labels)."""

    def __init__(self, server: DkxServer):
        st, h, body = server.get("/metrics")
        if st != 200:
            raise AssertionError(f"/metrics answered {st}")
        self.content_type = h.get("Content-Type", "")
        self.text = body.decode("utf-8")
        self.families = {f.name: f for f in text_string_to_metric_families(self.text)}
        self.values = {}
        for f in self.families.values():
            for s in f.samples:
                self.values[(s.name, key(s.labels))] = s.value

    def value(self, name, **labels):
        return self.values[(name, key(labels))]


class MetricsFollowTheServer(unittest.TestCase):
    def test_families_types_and_labels(self):
        with DkxServer(ini_lines={"ND-3": "Nicht-vorhandener-Drucker"}) as srv:
            m = Metrics(srv)
            self.assertTrue(m.content_type.startswith("text/plain"), m.content_type)
            self.assertIn("version=0.0.4", m.content_type.replace(" ", ""))
            for family, (mtype, sample, label_sets) in EXPECTED.items():
                with self.subTest(family=family):
                    self.assertIn(family, m.families, m.text)
                    f = m.families[family]
                    self.assertEqual(f.type, mtype)
                    got = sorted(key(s.labels) for s in f.samples if s.name == sample)
                    self.assertEqual(got, sorted(key(ls) for ls in label_sets))
                    if family != "drukkomat_seconds_since_last_tick":
                        for s in f.samples:
                            self.assertGreaterEqual(s.value, 0, s)
            # Exactly one state per slot, and it is the one the status shows.
            status = srv.status()
            for slot in status["slots"]:
                with self.subTest(slot=slot["n"]):
                    ones = [st for st in STATES
                            if m.value("drukkomat_slot_state", slot=str(slot["n"]), state=st) == 1]
                    zeros = [st for st in STATES
                             if m.value("drukkomat_slot_state", slot=str(slot["n"]), state=st) == 0]
                    self.assertEqual(len(ones), 1, ones)
                    self.assertEqual(len(zeros), len(STATES) - 1)
                    self.assertEqual(ones[0], slot["state"])
            self.assertEqual(m.value("drukkomat_slot_state", slot="1", state="waiting"), 1)
            self.assertEqual(m.value("drukkomat_slot_state", slot="3", state="unknown"), 1)
            self.assertEqual(m.value("drukkomat_slot_state", slot="4", state="notused"), 1)
            # The tick runs every 500 ms: once it has run, the gauge stays
            # small (seconds, not milliseconds).
            self.assertTrue(wait_for(lambda: 0 <= Metrics(srv).value("drukkomat_seconds_since_last_tick") < 30,
                                     10.0, 0.2))

    def test_counters_move_when_jobs_are_printed_and_a_paused_slot_shows(self):
        with DkxServer(password=PASSWORD) as srv:
            before = Metrics(srv)
            session = srv.login(PASSWORD)
            st, _, body = session.post("/api/slots/2/pause", {"paused": True})
            self.assertEqual(st, 200, body)
            paused = Metrics(srv)
            self.assertEqual(paused.value("drukkomat_slot_paused", slot="2"), 1)
            self.assertEqual(paused.value("drukkomat_slot_state", slot="2", state="stopped"), 1)
            for s in SLOTS:
                if s != "2":
                    self.assertEqual(paused.value("drukkomat_slot_paused", slot=s), 0, s)

            # Both jobs are listed (the start-up delay holds them back), then
            # printed once the delay is over.
            srv.drop_job("SPL0001.1", JOB_TEXT.format(k=1))
            srv.drop_job("SPL0002.1", JOB_TEXT.format(k=2))
            self.assertTrue(wait_for(lambda: Metrics(srv).value("drukkomat_jobs_waiting", slot="1") == 2, 10.0,
                                     0.2))
            # Start-up delay (12.5 s) plus two scans and two short renders,
            # doubled for a loaded machine.
            self.assertTrue(wait_for(lambda: len(srv.pdfs()) == 2, 40.0, 0.2), srv.log_text())
            self.assertTrue(wait_for(lambda: Metrics(srv).value("drukkomat_jobs_output_total", slot="1", path="pdf")
                                     == before.value("drukkomat_jobs_output_total", slot="1", path="pdf") + 2, 5.0))
            after = Metrics(srv)
            self.assertEqual(after.value("drukkomat_jobs_waiting", slot="1"), 0)
            for s in SLOTS:
                for p in PATHS:
                    if (s, p) == ("1", "pdf"):
                        continue
                    self.assertEqual(after.value("drukkomat_jobs_output_total", slot=s, path=p),
                                     before.value("drukkomat_jobs_output_total", slot=s, path=p), (s, p))
                self.assertEqual(after.value("drukkomat_errors_total", slot=s),
                                 before.value("drukkomat_errors_total", slot=s), s)
            # Release: the gauge follows.
            st, _, body = session.post("/api/slots/2/pause", {"paused": False})
            self.assertEqual(st, 200, body)
            self.assertEqual(Metrics(srv).value("drukkomat_slot_paused", slot="2"), 0)

            # An output that fails leaves its job for another try, counted as
            # an error of the slot: a file in the place of the PDF folder.
            (srv.folder / "PDFs").rename(srv.folder / "PDFs.weg")
            (srv.folder / "PDFs").write_text("im Weg")
            srv.drop_job("SPL0003.1", JOB_TEXT.format(k=3))
            self.assertTrue(wait_for(lambda: Metrics(srv).value("drukkomat_errors_total", slot="1") >= 1, 15.0, 0.2),
                            srv.log_text()[-2000:])
            failed = Metrics(srv)
            self.assertEqual(failed.value("drukkomat_jobs_output_total", slot="1", path="pdf"),
                             after.value("drukkomat_jobs_output_total", slot="1", path="pdf"))
            self.assertEqual(failed.value("drukkomat_jobs_waiting", slot="1"), 1)
            for s in SLOTS[1:]:
                self.assertEqual(failed.value("drukkomat_errors_total", slot=s), 0, s)

    def test_e_mail_and_port_outputs_are_counted_on_their_paths(self):
        with DkxServer(ini_lines={"ND-3": "Net Use LPT3", "DruTyp-3": "1"}) as srv:
            port_file = srv.folder / "lpt3.out"
            with open(srv.folder / "KOR_DKX.INI", "ab") as ini:
                ini.write(f"[Ports]\r\nLPT3={port_file}\r\n".encode("utf-8"))
            srv.stop()
            srv.start()
            before = Metrics(srv)
            srv.drop_job("TXT0001.2", "NUMMER=4711\r\nBELEGART=PAKET\r\n")
            srv.drop_job("SPL0001.2", JOB_TEXT.format(k="Mail"))
            srv.drop_job("SPL0001.3", JOB_TEXT.format(k="Port"))
            self.assertTrue(wait_for(lambda: len(srv.pdfs("MailSend")) == 1 and port_file.exists()
                                     and b"Port" in port_file.read_bytes(), 40.0, 0.2), srv.log_text()[-2000:])
            self.assertTrue(wait_for(lambda: Metrics(srv).value("drukkomat_jobs_output_total", slot="3", path="port")
                                     == 1, 5.0))
            after = Metrics(srv)
            moved = {(s, p) for s in SLOTS for p in PATHS
                     if after.value("drukkomat_jobs_output_total", slot=s, path=p)
                     != before.value("drukkomat_jobs_output_total", slot=s, path=p)}
            self.assertEqual(moved, {("2", "mail"), ("3", "port")})
            self.assertEqual(after.value("drukkomat_jobs_output_total", slot="2", path="mail"), 1)


if __name__ == "__main__":
    unittest.main()
