"""Starts the real headless server with its web page in a temporary program
folder, and talks HTTP to it.

The binary is DKX_BUILD_DIR/kor_dkx (DKX_BUILD_DIR defaults to build/ of this
source tree). Every wait is bounded. Set DKX_KEEP_TMP to keep the program
folder of a server after its test for a look.
"""

from __future__ import annotations

import http.client
import json
import os
import pathlib
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

START_TIMEOUT = 20.0
HTTP_TIMEOUT = 10.0


def build_dir() -> pathlib.Path:
    d = os.environ.get("DKX_BUILD_DIR")
    if d:
        return pathlib.Path(d)
    return pathlib.Path(__file__).resolve().parents[2] / "build"


def binary() -> pathlib.Path:
    return build_dir() / "kor_dkx"


def wait_for(cond, timeout=15.0, step=0.05) -> bool:
    """Polls cond every step seconds until it is true or timeout has passed."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return bool(cond())


def answers_status(srv) -> bool:
    """Whether /api/status answers 200 now (a refused or cut connection: no)."""
    try:
        return srv.get("/api/status", timeout=2.0)[0] == 200
    except (OSError, http.client.HTTPException):
        return False


def _ephemeral_ports() -> tuple[int, int]:
    try:
        low, high = (int(v) for v in pathlib.Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port() -> int:
    """A port that was free on every address a moment ago.

    It is taken below the kernel's range for outgoing connections: a port
    from that range can be given to any client socket of a test running
    beside this one, and a server listening on 0.0.0.0 then cannot bind it.
    """
    low, _ = _ephemeral_ports()
    rng = random.SystemRandom()
    for _ in range(200):
        port = rng.randrange(10000, low) if low > 11000 else 0
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise RuntimeError("no free port found")


def read_text(path: pathlib.Path) -> str:
    """Log files are UTF-8; a line that is not (files from elsewhere) is
    read as Windows-1252 so that a test never fails on decoding."""
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return ""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        out = []
        for line in data.split(b"\n"):
            try:
                out.append(line.decode("utf-8"))
            except UnicodeDecodeError:
                out.append(line.decode("cp1252", errors="replace"))
        return "\n".join(out)


class Headers(dict):
    """Response headers with names matched ignoring case. A header sent more
    than once is joined with ", "; all() gives the single values (Set-Cookie)."""

    def __init__(self, message):
        super().__init__()
        self._all = {}
        for name, value in message.items():
            key = name.lower()
            self._all.setdefault(key, []).append(value)
        for key, values in self._all.items():
            super().__setitem__(key, ", ".join(values))

    def __getitem__(self, name):
        return super().__getitem__(name.lower())

    def __contains__(self, name):
        return super().__contains__(name.lower())

    def get(self, name, default=None):
        return super().get(name.lower(), default)

    def all(self, name) -> list[str]:
        return list(self._all.get(name.lower(), []))


def _request(port, method, path, body=None, headers=None, timeout=HTTP_TIMEOUT):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        # Headers given as None are left out (e.g. {"Origin": None}).
        sent = {k: v for k, v in (headers or {}).items() if v is not None}
        conn.request(method, path, body=body, headers=sent)
        resp = conn.getresponse()
        data = resp.read()
        return resp.status, Headers(resp.headers), data
    finally:
        conn.close()


def _merge(base: dict, extra: dict | None) -> dict:
    """base with extra on top; names compared ignoring case, None removes."""
    out = dict(base)
    for k, v in (extra or {}).items():
        for old in [o for o in out if o.lower() == k.lower()]:
            del out[old]
        out[k] = v
    return out


class Session:
    """A logged-in browser: sends the session cookie, the CSRF token and a
    matching Origin with every state change."""

    def __init__(self, server: "DkxServer", cookie: str, csrf: str, set_cookie: str = ""):
        self.server = server
        self.cookie = cookie  # "dkx_sitzung=<value>"
        self.csrf = csrf
        self.set_cookie = set_cookie  # the whole Set-Cookie header of the login

    def get(self, path, headers=None, timeout=HTTP_TIMEOUT):
        return self.server.get(path, _merge({"Cookie": self.cookie}, headers), timeout)

    def post(self, path, obj=None, headers=None, raw: bytes | None = None):
        base = {"Cookie": self.cookie, "X-CSRF-Token": self.csrf, "Origin": self.server.base_url}
        return self.server.post(path, obj, _merge(base, headers), raw)


class DkxServer:
    """One kor_dkx /NOGUI (or with windows on an X display) in a program folder
    of its own, with the web page on a free loopback port."""

    def __init__(self, password: str | None = None, ini_lines: dict[str, str] | None = None,
                 instance: str = "1", args: list[str] | None = None, env: dict[str, str] | None = None,
                 display: str | None = None):
        # display: run with windows on that X display instead of /NOGUI.
        self.display = display
        self.instance = instance
        self.password = password
        self.args = list(args or [])
        self.port = free_port()
        self.base_url = f"http://127.0.0.1:{self.port}"
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="dkx-web-"))
        self.jobs = self.folder / "DruJobs"
        self.jobs.mkdir()
        # No printer queues unless a test asks for them: the printer lists are
        # then the program's own two, the same on every machine.
        self.env = {"CUPS_SERVER": str(self.folder / "no-cups.sock")}
        self.env.update(env or {})
        self.proc: subprocess.Popen | None = None
        keys = {"ND-1": "KORVAL PDF-Drucker", "ND-2": "KORVAL Email-Versand", "Web-Port": str(self.port)}
        keys = _merge(keys, ini_lines)
        port_value = next((v for k, v in keys.items() if k.lower() == "web-port"), None)
        # Only a port picked here may be changed when something else took it
        # before the server could (see start()).
        self.port_picked = port_value == str(self.port)
        if port_value is not None and port_value != str(self.port):
            try:
                self.port = int(port_value)
                self.base_url = f"http://127.0.0.1:{self.port}"
            except ValueError:
                pass
        lines = [f"[Konfiguration-{instance}]"] + [f"{k}={v}" for k, v in keys.items() if v is not None]
        (self.folder / "KOR_DKX.INI").write_bytes(("\r\n".join(lines) + "\r\n").encode("utf-8"))
        if password is not None:
            self.set_password(password)

    # ----- process -----

    def _env(self) -> dict:
        e = dict(os.environ)
        if self.display:
            e["QT_QPA_PLATFORM"] = "xcb"
            e["DISPLAY"] = self.display
        else:
            e["QT_QPA_PLATFORM"] = "offscreen"
        e.update(self.env)
        return e

    def set_password(self, password: str) -> None:
        """Stores the password through the program's own option (read from
        standard input)."""
        r = subprocess.run([str(binary()), "--web-passwort", f"K={self.instance}"], cwd=self.folder,
                           input=(password + "\n").encode("utf-8"), env=self._env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if r.returncode != 0:
            raise RuntimeError(f"--web-passwort failed ({r.returncode}): {r.stderr.decode(errors='replace')}")

    def start(self, wait_http: bool = True) -> None:
        """Starts the server. With wait_http it waits until GET /api/status
        answers 200; without, until the start line is in the log (for runs
        where the page is not meant to listen).

        The picked port is free when picked, not when the server binds it: a
        process beside the tests may take it in between. The server then
        says so in its log; it is stopped, its log lines of that start are
        taken back, and it starts again on another port."""
        for _ in range(5):
            log = self.folder / "KOR_DKX.LOG"
            log_size = log.stat().st_size if log.exists() else None
            self._start_once(wait_http)
            if not (wait_http and self.port_picked and self._port_was_taken()):
                return
            self.stop()
            if log_size is None:
                log.unlink(missing_ok=True)
            else:
                with open(log, "r+b") as f:
                    f.truncate(log_size)
            self.port = free_port()
            self.base_url = f"http://127.0.0.1:{self.port}"
            ini = self.folder / "KOR_DKX.INI"
            ini.write_bytes(re.sub(rb"(?im)^(Web-Port=)\d+", rb"\g<1>" + str(self.port).encode(), ini.read_bytes()))
        raise RuntimeError(f"kor_dkx found every picked port taken: {self.stderr_text()}")

    def _port_was_taken(self) -> bool:
        return f":{self.port} - " in self.log_text() and "Webseite nicht gestartet" in self.log_text()

    def _start_once(self, wait_http: bool) -> None:
        err = open(self.folder / ".stderr", "wb")
        try:
            mode = [] if self.display else ["/NOGUI"]
            self.proc = subprocess.Popen([str(binary())] + mode + [f"K={self.instance}"] + self.args,
                                         cwd=self.folder, env=self._env(), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err)
        finally:
            err.close()

        def ready():
            if self.proc.poll() is not None:
                return True
            if not wait_http:
                return "Kor_DKX: gestartet" in self.log_text()
            if self.port_picked and self._port_was_taken():
                return True
            try:
                status, _, _ = self.get("/api/status", timeout=2.0)
                return status == 200
            except OSError:
                return False
            except http.client.HTTPException:
                return False

        ok = wait_for(ready, START_TIMEOUT, 0.1)
        if self.proc.poll() is not None:
            raise RuntimeError(f"kor_dkx ended at start with {self.proc.returncode}: {self.stderr_text()}")
        if not ok:
            self.stop()
            raise RuntimeError(f"kor_dkx did not answer within {START_TIMEOUT} s: {self.stderr_text()}")

    def alive(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def stop(self, timeout=10) -> int:
        """SIGTERM and wait; a server that does not end in time is killed and
        the call fails."""
        if self.proc is None:
            return 0
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
                raise AssertionError(f"kor_dkx did not end within {timeout} s after SIGTERM")
        return self.proc.returncode

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self._remove()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        """Stops the server; a server that does not end cleanly (exit code
        other than 0, e.g. a sanitizer's report) fails the test, unless the
        test is failing already."""
        try:
            code = self.stop()
            if exc_type is None and code != 0:
                raise AssertionError(f"kor_dkx ended with {code}: {self.stderr_text()[-3000:]}")
        finally:
            self._remove()
        return False

    def _remove(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        if not os.environ.get("DKX_KEEP_TMP"):
            shutil.rmtree(self.folder, ignore_errors=True)

    # ----- files -----

    def log_text(self) -> str:
        return read_text(self.folder / "KOR_DKX.LOG")

    def drucken_log_text(self) -> str:
        return read_text(self.folder / "Drucken.LOG")

    def ini_text(self) -> str:
        return read_text(self.folder / "KOR_DKX.INI")

    def stderr_text(self) -> str:
        return read_text(self.folder / ".stderr")

    def drop_job(self, name: str, text: str | bytes) -> pathlib.Path:
        """Writes a job file into DruJobs under a name the scan ignores, then
        renames it, so the server never sees a half-written job. Text is
        written as CP850 like a DOS program's spool file."""
        data = text if isinstance(text, bytes) else text.encode("cp850", errors="replace")
        tmp = self.jobs / f".{name}.tmp"
        tmp.write_bytes(data)
        target = self.jobs / name
        os.rename(tmp, target)
        return target

    def pdfs(self, sub: str = "PDFs") -> list[pathlib.Path]:
        d = self.folder / sub
        return sorted(p for p in d.glob("*.pdf")) if d.is_dir() else []

    # ----- HTTP -----

    def get(self, path, headers=None, timeout=HTTP_TIMEOUT):
        return _request(self.port, "GET", path, None, headers, timeout)

    def post(self, path, obj=None, headers=None, raw: bytes | None = None, timeout=HTTP_TIMEOUT):
        """POST with a JSON body (obj) or raw bytes. Content-Type JSON and
        Origin = base_url are sent unless headers say otherwise (a header
        given as None is left out)."""
        body = raw if raw is not None else (json.dumps(obj).encode("utf-8") if obj is not None else b"")
        base = {"Content-Type": "application/json", "Origin": self.base_url}
        return _request(self.port, "POST", path, body, _merge(base, headers), timeout)

    def request(self, method, path, body=None, headers=None, timeout=HTTP_TIMEOUT):
        return _request(self.port, method, path, body, headers, timeout)

    def status(self) -> dict:
        st, _, body = self.get("/api/status")
        if st != 200:
            raise AssertionError(f"/api/status answered {st}: {body[:200]!r}")
        return json.loads(body)

    def slot(self, n: int) -> dict:
        return self.status()["slots"][n - 1]

    def login(self, password) -> Session:
        st, h, body = self.post("/api/login", {"password": password})
        if st != 200:
            raise AssertionError(f"login answered {st}: {body[:200]!r}")
        set_cookie = next((c for c in h.all("Set-Cookie") if c.strip().lower().startswith("dkx_sitzung=")), "")
        if not set_cookie:
            raise AssertionError(f"login set no dkx_sitzung cookie: {h.all('Set-Cookie')}")
        cookie = set_cookie.split(";", 1)[0].strip()
        return Session(self, cookie, json.loads(body)["csrf"], set_cookie)


# ----- jobs and the start-up delay -----

def big_job(megabytes: float, customer: int, page_lines: int = 0) -> bytes:
    """One invoice line after the other. Without page_lines there is no page
    break (every line on one page); with it, every page_lines-th line ends
    with one (ESC 0xFF "F")."""
    line = "Kunde {k} Zeile {i:07d}  Position Büroklammern     12,50 EUR"
    out, i, size = [], 0, int(megabytes * 1024 * 1024)
    total = 0
    while total < size:
        b = line.format(k=customer, i=i).encode("cp850")
        i += 1
        b += (b"\x1b\xffF\x00" if page_lines and i % page_lines == 0 else b"") + b"\r\n"
        out.append(b)
        total += len(b)
    return b"".join(out)


def small_job(customer: int) -> str:
    return f"Rechnung für Kunde {customer}\r\nPosition 1  Büroklammern   12,50\r\n"


def start_delay_over(srv) -> bool:
    # The title's running dots show ticks that print.
    return wait_for(lambda: srv.status()["caption"].endswith("."), 30.0, 0.2)
