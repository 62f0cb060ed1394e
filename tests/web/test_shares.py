"""Fair shares between clients, against the real headless server over real
sockets: one client holding or hammering the connection cap does not keep a
second client out, and failed logins slow down only the address they come
from, with a ceiling for all addresses together that never shuts out a right
password from loopback.

Clients are told apart by their address: every 127.x.y.z is loopback on
Linux, so a socket bound to 127.0.0.2 is another client than one bound to
127.0.0.3. Behind the configured reverse proxy the client is the address
the proxy names in X-Forwarded-For.
"""

import http.client
import json
import select
import socket
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from webserver import DkxServer, Headers, wait_for  # noqa: E402

PASSWORD = "Kassen-Passwort 42"
HOG, OTHER, THIRD = "127.0.0.2", "127.0.0.3", "127.0.0.4"
CAP = 64  # connections the server holds in all


def request_from(source: str, port: int, method: str, path: str, body: bytes | None = None,
                 headers: dict | None = None, timeout: float = 5.0):
    """One HTTP request on a fresh connection whose local end is bound to
    source; (status, headers, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, Headers(resp.headers), resp.read()
    finally:
        conn.close()


def status_from(source: str, port: int) -> int:
    """Status of GET /api/status from source; 0 when the connection was cut."""
    try:
        return request_from(source, port, "GET", "/api/status")[0]
    except (OSError, http.client.HTTPException):
        return 0


def connect_from(source: str, port: int) -> socket.socket:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def closed_by_server(s: socket.socket) -> bool:
    """A socket the server closed is readable (end of file or reset)."""
    return bool(select.select([s], [], [], 0)[0])


def login_from(srv: DkxServer, source: str, password: str, headers: dict | None = None):
    body = json.dumps({"password": password}).encode()
    sent = {"Content-Type": "application/json", "Origin": srv.base_url}
    sent.update(headers or {})
    return request_from(source, srv.port, "POST", "/api/login", body, sent, timeout=15.0)


class ConnectionsHaveAShareForEachClient(unittest.TestCase):
    def test_a_client_holding_the_cap_does_not_keep_another_out(self):
        with DkxServer() as srv:
            held = []
            try:
                for _ in range(CAP + 16):
                    held.append(connect_from(HOG, srv.port))
                # What the cap leaves out is closed at once; the connection
                # that saw the server answer at its start holds no place.
                self.assertTrue(wait_for(lambda: sum(map(closed_by_server, held)) >= 16, 5.0, 0.1))
                time.sleep(0.3)
                self.assertEqual(sum(map(closed_by_server, held)), 16)
                # The hog itself gets no more than it holds ...
                self.assertEqual(status_from(HOG, srv.port), 0)
                # ... but other clients get in, one connection after another,
                # each taking the place of an idle one of the hog.
                answers = [status_from(OTHER, srv.port) for _ in range(10)] + [status_from(THIRD, srv.port)]
                self.assertEqual(answers, [200] * 11)
                # The hog keeps most of what it had.
                self.assertGreaterEqual(len([s for s in held if not closed_by_server(s)]), CAP - 11)
            finally:
                for s in held:
                    s.close()

    def test_a_client_that_keeps_reconnecting_lets_others_through(self):
        with DkxServer() as srv:
            stop = threading.Event()
            opened = [0]

            def hog():
                # Holds 80 connections and opens a new one for every one the
                # server closes, as fast as it can.
                conns = []
                try:
                    while not stop.is_set():
                        conns = [s for s in conns if not (closed_by_server(s) and s.close() is None)]
                        while len(conns) < 80 and not stop.is_set():
                            try:
                                conns.append(connect_from(HOG, srv.port))
                                opened[0] += 1
                            except OSError:
                                break
                        time.sleep(0.005)
                finally:
                    for s in conns:
                        s.close()

            t = threading.Thread(target=hog, daemon=True)
            t.start()
            try:
                self.assertTrue(wait_for(lambda: opened[0] >= 80, 10.0, 0.05), opened)
                answers = [status_from(OTHER, srv.port) for _ in range(40)]
            finally:
                stop.set()
                t.join(10)
            self.assertEqual(answers.count(200), 40, answers)
            self.assertGreater(opened[0], 80, "the hog never had to reconnect")


class FailedLoginsSlowDownOnlyTheirAddress(unittest.TestCase):
    def fail_until_slowed(self, srv, source, headers=None) -> list[int]:
        answers = []
        for attempt in range(12):
            st, _, body = login_from(srv, source, f"falsch-{attempt}", headers)
            answers.append(st)
            self.assertIn(st, (403, 429), body[:300])
            if st == 429:
                break
        self.assertEqual(answers[-1], 429, answers)
        return answers

    def test_a_guessing_address_does_not_shut_out_the_right_password_of_another(self):
        with DkxServer(password=PASSWORD) as srv:
            self.fail_until_slowed(srv, HOG)
            st, _, body = login_from(srv, HOG, PASSWORD)
            self.assertEqual(st, 429, "the guessing address is slowed down even for the right password")
            # Another loopback address: its own count, untouched.
            st, _, body = login_from(srv, OTHER, "falsch")
            self.assertEqual(st, 403, body[:300])
            st, h, body = login_from(srv, "127.0.0.1", PASSWORD)
            self.assertEqual(st, 200, body[:300])
            self.assertTrue([c for c in h.all("Set-Cookie") if c.startswith("dkx_sitzung=")])
            self.assertIn(f"Anmeldung fehlgeschlagen von {HOG}", srv.log_text())

    def test_many_guessing_addresses_hit_a_ceiling_that_spares_loopback(self):
        # Behind the proxy (on 127.0.0.1) the clients are the addresses it
        # forwards; ten of them guess three times each, none slowed down on
        # its own before its third failure: 30 failures in all.
        with DkxServer(password=PASSWORD, ini_lines={"Web-Proxy": "127.0.0.1"}) as srv:
            for k in range(10):
                forwarded = {"X-Forwarded-For": f"192.0.2.{k + 1}"}
                for attempt in range(3):
                    st, _, body = login_from(srv, "127.0.0.1", f"falsch-{k}-{attempt}", forwarded)
                    self.assertEqual(st, 403, (k, attempt, body[:300]))
            self.assertIn("Anmeldung fehlgeschlagen von 192.0.2.7", srv.log_text())
            # A remote address that never failed is held back by the ceiling ...
            st, h, body = login_from(srv, "127.0.0.1", PASSWORD, {"X-Forwarded-For": "198.51.100.9"})
            self.assertEqual(st, 429, body[:300])
            self.assertGreater(int(h["Retry-After"]), 0)
            # ... a right password from loopback gets in, whatever the others
            # did. A client that is not the proxy cannot claim to be remote:
            # its X-Forwarded-For is not believed.
            st, _, body = login_from(srv, OTHER, PASSWORD, {"X-Forwarded-For": "198.51.100.9"})
            self.assertEqual(st, 200, body[:300])
            st, _, body = login_from(srv, "127.0.0.1", PASSWORD, {"X-Forwarded-For": "127.0.0.1"})
            self.assertEqual(st, 200, body[:300])


if __name__ == "__main__":
    unittest.main()
