"""A private CUPS scheduler for the web tests, run as the C++ tests' fixture
(tests/support/CupsFixture) runs it: its own `cupsd -f` with a configuration,
spool, logs and a Unix socket in a temporary folder of group lp (the
scheduler's User/Group lp needs that), queues added with lpadmin. A server
started with env={"CUPS_SERVER": cups.socket} sees these queues and nothing
else.

Queues deliver to file:///dev/null: the web tests ask a queue for its
trays and page sizes, they do not look at what it prints. TEST_PPD is the
C++ fixture's test printer (three input slots: "Oberes Fach", "Unteres
Fach", "Grossraumfach mit 2000 Blatt Kapazitaet").

Under CI=true a test that needs the scheduler fails when it cannot start;
elsewhere it is skipped with the reason (require()).
"""

from __future__ import annotations

import ctypes
import grp
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

TEST_PPD = Path(__file__).resolve().parents[1] / "support" / "pdf-pass-through.ppd"
START_TIMEOUT = 20.0


def _program(name: str) -> str | None:
    for folder in ("/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin", "/usr/local/bin", "/bin"):
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return None


class SchedulerUnavailable(RuntimeError):
    pass


def _end_with_parent() -> None:
    """In the scheduler's process before exec: it gets SIGTERM when the
    test process ends, also when that one is killed."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class PrivateCups:
    """One scheduler process; stop() ends it and removes its folder."""

    def __init__(self):
        self.cupsd = _program("cupsd")
        if not self.cupsd:
            raise SchedulerUnavailable("cupsd is not installed (package cups)")
        if not _program("lpadmin") or not _program("lpstat"):
            raise SchedulerUnavailable("lpadmin/lpstat are not installed (package cups-client)")
        try:
            gid = grp.getgrnam("lp").gr_gid
        except KeyError:
            raise SchedulerUnavailable("there is no group lp") from None
        # /tmp rather than TMPDIR: the socket path must stay short.
        self.folder = Path(tempfile.mkdtemp(prefix="dkxcups-", dir="/tmp"))
        self.socket = str(self.folder / "cups.sock")
        self.proc: subprocess.Popen | None = None
        try:
            self._make_dir(self.folder, 0o775, gid)
            for sub in ("spool", "cache", "state", "tmp", "log", "ppd"):
                self._make_dir(self.folder / sub, 0o770, gid)
            f = self.folder
            (f / "cups-files.conf").write_text(
                f"User lp\nGroup lp\nServerRoot {f}\nRequestRoot {f}/spool\nCacheDir {f}/cache\n"
                f"StateDir {f}/state\nTempDir {f}/tmp\nAccessLog {f}/log/access_log\n"
                f"ErrorLog {f}/log/error_log\nPageLog {f}/log/page_log\n")
            (f / "cupsd.conf").write_text(
                f"LogLevel warn\nListen {self.socket}\nBrowsing No\nWebInterface No\nDefaultShared No\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n")
            self._launch()
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def _make_dir(path: Path, mode: int, gid: int) -> None:
        path.mkdir(exist_ok=True)
        try:
            os.chown(path, -1, gid)
        except PermissionError as e:
            raise SchedulerUnavailable(f"cannot give {path} to group lp: {e}") from None
        os.chmod(path, mode)

    def _launch(self) -> None:
        out = open(self.folder / "log" / "cupsd.out", "wb")
        try:
            # Its own process group: stop() ends the scheduler and whatever
            # it started, by that group's id.
            self.proc = subprocess.Popen(
                [self.cupsd, "-f", "-c", str(self.folder / "cupsd.conf"), "-s", str(self.folder / "cups-files.conf")],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=_end_with_parent)
        finally:
            out.close()
        # A busy machine may take its time: the socket must be there and the
        # scheduler must say it runs.
        end = time.monotonic() + START_TIMEOUT
        status = ""
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise SchedulerUnavailable(f"cupsd ended at start ({self.proc.returncode}): {self._logs()}")
            if os.path.exists(self.socket):
                rc, status = self.client("lpstat", "-r")
                if rc == 0 and "not running" not in status:
                    return
            time.sleep(0.05)
        raise SchedulerUnavailable(f"cupsd did not answer within {START_TIMEOUT} s: {status} {self._logs()}")

    def _logs(self) -> str:
        text = ""
        for name in ("cupsd.out", "error_log"):
            try:
                text += (self.folder / "log" / name).read_text(errors="replace")
            except OSError:
                pass
        return text[-2000:]

    def client(self, program: str, *args: str) -> tuple[int, str]:
        """Runs a CUPS client program against this scheduler: exit status
        and output."""
        r = subprocess.run([_program(program) or program, "-h", self.socket, *args], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.returncode, r.stdout.decode(errors="replace")

    def add_queue(self, name: str, ppd: Path | None = None, device: str = "file:///dev/null") -> None:
        """An enabled queue, with the PPD when given (a raw queue without)."""
        args = ["-p", name, "-E", "-v", device]
        if ppd is not None:
            args += ["-P", str(ppd)]
        rc, out = self.client("lpadmin", *args)
        if rc != 0:
            raise RuntimeError(f"lpadmin {' '.join(args)}: {out}")

    def set_default(self, name: str) -> None:
        rc, out = self.client("lpadmin", "-d", name)
        if rc != 0:
            raise RuntimeError(f"lpadmin -d {name}: {out}")

    def stop(self) -> None:
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self.proc = None
        shutil.rmtree(self.folder, ignore_errors=True)


def must_run() -> bool:
    return os.environ.get("CI") == "true"


def require(test: unittest.TestCase) -> PrivateCups:
    """A scheduler for test, stopped when the test ends. It fails the test
    under CI=true when the scheduler cannot run, and skips it elsewhere."""
    try:
        cups = PrivateCups()
    except SchedulerUnavailable as e:
        if must_run():
            test.fail(f"a CUPS scheduler is needed under CI=true and could not be started: {e}")
        raise unittest.SkipTest(f"no CUPS scheduler here (under CI=true this fails): {e}")
    test.addCleanup(cups.stop)
    return cups
