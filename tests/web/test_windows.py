"""The web page beside the windows: the server runs with its overview window
on a real X server (Xvfb), and the page in headless Chromium acts on it as
on a headless server."""

import os
import subprocess
import sys
import tempfile
import shutil
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webserver import DkxServer, wait_for  # noqa: E402
from test_browser import new_browser  # noqa: E402

PASSWORD = "Fenster und Web"


def start_xvfb() -> tuple[subprocess.Popen, str]:
    """Xvfb on a display number it picks itself (-displayfd)."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


def xcb_sanitizer_env() -> dict:
    """The X keyboard library copies a length-bounded, unterminated reply of
    the X server with strndup, which AddressSanitizer's strict string checks
    report although strndup stops at the bound. The sanitizer build keeps
    every other check for this server."""
    options = os.environ.get("ASAN_OPTIONS")
    if not options:
        return {}
    return {"ASAN_OPTIONS": options.replace("strict_string_checks=1", "strict_string_checks=0")}


class PageBesideTheWindows(unittest.TestCase):
    def setUp(self):
        self.xvfb, self.display = start_xvfb()
        self.addCleanup(self.xvfb.wait, 10)
        self.addCleanup(self.xvfb.terminate)
        self.profile = tempfile.mkdtemp(prefix="dkx-chromium-")
        self.addCleanup(shutil.rmtree, self.profile, True)

    def window_titles(self) -> str:
        r = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display], capture_output=True, timeout=20)
        return r.stdout.decode("utf-8", errors="replace")

    def test_pause_from_the_page_reaches_the_window_server(self):
        with DkxServer(password=PASSWORD, args=["/D"], display=self.display, env=xcb_sanitizer_env()) as srv:
            # The server runs with its windows, not headless.
            self.assertTrue(wait_for(lambda: "Druckerübersicht" in self.window_titles(), 20),
                            self.window_titles()[-2000:])
            self.assertNotIn("Kein Bildschirm verfügbar", srv.log_text())

            browser = new_browser(self.profile)
            self.addCleanup(browser.quit)
            browser.get(srv.base_url + "/")
            el = browser.find_element
            self.assertTrue(wait_for(lambda: el("id", "slot-8").is_displayed(), 15))
            for n in range(1, 9):
                self.assertEqual(el("id", f"slot-{n}").find_element("css selector", "*").text.strip()[:11],
                                 "Netzdrucker")
            el("id", "login-password").send_keys(PASSWORD)
            el("id", "login-button").click()
            self.assertTrue(wait_for(lambda: el("id", "pause-1").is_enabled(), 15), "controls enabled after login")
            el("id", "pause-1").click()
            self.assertTrue(wait_for(lambda: srv.slot(1)["paused"], 15))
            self.assertTrue(wait_for(lambda: "Drucker angehalten [ND1]" in srv.log_text(), 15))
            self.assertTrue(wait_for(lambda: el("id", "status-1").text == "angehalten", 15))
            self.assertEqual(srv.stop(), 0)


if __name__ == "__main__":
    unittest.main()
