"""The web page in a real browser (headless Chromium through selenium) against
the real headless server.

Three servers run for the whole module, started together so that their
start-up delays (the server prints nothing in its first seconds) overlap:
- one without a password: the overview's texts and colours, disabled
  controls, a refused POST, no preview, no output or logs but a notice how to
  set a password, and a notice when JavaScript is off;
- one with a password: login, pause and release, the job list with its
  selection, delete and preview, a PDF download, the log tails;
- one with a password whose printer choice is checked in the INI written at
  the program's end;
- one with a password whose slot properties are changed in the page's
  dialog and used by the next PDF.

Set DKX_SCREENSHOTS to a folder to get the page's pictures there
(web-overview.png, web-preview.png, web-properties.png).
"""

from __future__ import annotations

import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from test_admin import bmp_bytes, page_pixels, red_box
from webserver import DkxServer, wait_for

PASSWORD = "Druck-Geheimnis 7"
PDF_PRINTER = "KORVAL PDF-Drucker"
MAIL_PRINTER = "KORVAL Email-Versand"
NO_PRINTER = "Bitte Drucker auswählen"
BASE_TITLE = "KORVAL Drukkomat  -  Druckerübersicht"  # then the countdown or the dots

# Status texts and their colours in the server's status table; these states
# show on the panel's button face, an error yellow on red.
GREEN, RED, YELLOW, AMBER = "#008000", "#ff0000", "#ffff00", "#e8be17"
LOOKS = {
    "waiting": ("warte auf Druckjob", GREEN),
    "notused": ("nicht benutzt", RED),
    "unknown": ("Drucker-Name unbekannt", RED),
    "stopped": ("angehalten", AMBER),
}

WAIT = 15.0          # a page update or a listed job
PRINT_WAIT = 60.0    # a job printed once the start-up delay is over


def job_text(marker: str) -> str:
    lines = [f"Auftrag {marker}", "-" * 48]
    lines += [f"Zeile {i} fuer die Vorschau {marker}" for i in range(1, 8)]
    return "\r\n".join(lines) + "\r\n"


def rgb(hex_colour: str) -> str:
    """The computed-style form of a #rrggbb colour."""
    h = hex_colour.lstrip("#")
    return "rgb({}, {}, {})".format(int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))


def log_count(server: DkxServer, text: str) -> int:
    """How many lines of KOR_DKX.LOG hold the text."""
    return sum(1 for line in server.log_text().splitlines() if text in line)


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"not a PNG: {data[:16]!r}")
    return struct.unpack(">II", data[16:24])


def new_browser(profile: str, javascript: bool = True) -> webdriver.Chrome:
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    if not javascript:
        opts.add_argument("--blink-settings=scriptEnabled=false")
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--window-size=1280,1100", f"--user-data-dir={profile}"):
        opts.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(15)
    return driver


# --- module fixtures: the browser and the three servers ---

browser: webdriver.Chrome | None = None
profile_dir: str | None = None
servers: dict[str, DkxServer] = {}


def _start(key: str, server: DkxServer) -> None:
    servers[key] = server
    try:
        server.start()
    except BaseException:
        server._remove()
        del servers[key]
        raise


def setUpModule():
    global browser, profile_dir
    try:
        # Read-only: slot 3 names a printer nobody knows; slot 4 prints to a
        # port whose FIFO has no reader (a missing port), so its job stays
        # listed and the slot shows its error.
        ro = DkxServer(ini_lines={"ND-3": "Alter Drucker", "ND-4": "Net Use LPT4", "DruTyp-4": "1"},
                       args=["/D"])
        os.mkfifo(ro.folder / "lpt4.fifo")
        with open(ro.folder / "KOR_DKX.INI", "ab") as ini:
            ini.write(f"[Ports]\r\nLPT4={ro.folder / 'lpt4.fifo'}\r\n".encode("utf-8"))
        ro.drop_job("SPL0001.4", job_text("Port"))
        _start("ro", ro)

        # With a password: slot 5 prints a PDF as soon as the delay is over.
        pw = DkxServer(password=PASSWORD, ini_lines={"ND-5": PDF_PRINTER}, args=["/D"])
        pw.drop_job("SPL0001.5", job_text("Download"))
        _start("pw", pw)

        # Its slots are numbered from 9 (D=9), as a second server in the
        # same job folder would be.
        _start("ini", DkxServer(password=PASSWORD, args=["/D", "D=9"]))

        # Properties of slot 1 (the PDF printer); the logo comes by upload.
        _start("props", DkxServer(password=PASSWORD))

        profile_dir = tempfile.mkdtemp(prefix="dkx-chromium-")
        browser = new_browser(profile_dir)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    global browser
    if browser is not None:
        try:
            browser.quit()
        finally:
            browser = None
    failures = []
    for server in list(servers.values()):
        try:
            server.__exit__(None, None, None)
        except AssertionError as e:  # a server that did not end on SIGTERM
            failures.append(str(e))
    servers.clear()
    if profile_dir:
        shutil.rmtree(profile_dir, ignore_errors=True)
    if failures:
        raise AssertionError("; ".join(failures))


class PageTest(unittest.TestCase):
    """Helpers shared by the page tests; subclasses name their server."""

    server_key = ""

    @classmethod
    def setUpClass(cls):
        cls.server = servers[cls.server_key]
        cls.driver = browser
        # Cookies do not tell ports apart: a session of another server's
        # page must not be sent to this one.
        cls.driver.delete_all_cookies()
        cls.driver.get(cls.server.base_url + "/")
        # The page has mirrored the first status once the caption is set.
        if not wait_for(lambda: cls.js("return document.getElementById('caption').textContent")
                        .startswith("KORVAL"), WAIT):
            raise AssertionError("the page never showed the server's caption")

    def setUp(self):
        # A test that failed with the preview open must not hide the page
        # from the next one.
        if self.el("preview-overlay").is_displayed():
            self.close_preview()

    @classmethod
    def js(cls, script, *args):
        return cls.driver.execute_script(script, *args)

    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id) -> str:
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def style(self, element_id, prop) -> str:
        return self.js("return getComputedStyle(document.getElementById(arguments[0]))[arguments[1]]",
                       element_id, prop)

    def jobs_shown(self, n) -> list[str]:
        return self.js("return Array.from(document.querySelectorAll('#jobs-' + arguments[0] + ' [data-job]'))"
                       ".map(e => e.dataset.job)", n)

    def job_option(self, n, name):
        return self.driver.find_element(By.CSS_SELECTOR, f'#jobs-{n} [data-job="{name}"]')

    def wait(self, cond, what, timeout=WAIT):
        def safe():
            try:
                return cond()
            except (StaleElementReferenceException, json.JSONDecodeError):
                return False
        self.assertTrue(wait_for(safe, timeout, 0.1), f"{what} (waited {timeout} s)\n"
                        f"message line: {self.text('message')!r}\nlog:\n{self.server.log_text()[-3000:]}")

    def fetch_status(self, path, method="GET", body=None, headers=None) -> int:
        """A request from the page's own context (same origin, its cookies)."""
        return self.driver.execute_async_script(
            """
            const [path, method, body, headers, done] = arguments;
            const init = {method: method, credentials: 'same-origin', headers: headers || {}};
            if (body !== null) init.body = body;
            fetch(path, init).then(r => done(r.status)).catch(e => done('error ' + e));
            """, path, method, body, headers)

    def logged_in(self) -> bool:
        return self.js("return !document.getElementById('logout-button').hidden")

    def login(self):
        if self.logged_in():
            return
        field = self.el("login-password")
        field.clear()
        field.send_keys(PASSWORD)
        self.el("login-button").click()
        self.wait(self.logged_in, "the page shows the login")
        self.wait(lambda: self.el("printer-1").is_enabled(), "the controls are enabled after the login")

    def logout(self):
        if not self.logged_in():
            return
        self.el("logout-button").click()
        self.wait(lambda: not self.logged_in(), "the page shows the logout")

    def preview_ink(self):
        """Size and dark pixels of the picture shown in the preview overlay
        (None while it has not loaded)."""
        return self.js(
            """
            const img = document.getElementById('preview-image');
            if (!img.complete || !img.naturalWidth) return null;
            const c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            const d = g.getImageData(0, 0, c.width, c.height).data;
            let dark = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] < 384) dark++;
            return {w: c.width, h: c.height, dark: dark};
            """)

    def check_preview_shown(self, n, job):
        """Opens the preview of the selected job and checks the picture: a page
        as the server renders it, with the job's ink on white."""
        self.el(f"preview-{n}").click()
        self.wait(lambda: self.el("preview-overlay").is_displayed(), "the preview overlay opens")
        self.assertTrue(self.js("return document.getElementById('preview-overlay').matches(':modal')"),
                        "the preview is a modal dialog")
        self.wait(lambda: self.preview_ink() is not None, "the preview picture loads")
        ink = self.preview_ink()
        self.assertGreater(ink["h"], ink["w"], "a portrait page")
        self.assertGreater(ink["dark"], 200, "the preview shows the job's text")
        self.assertLess(ink["dark"], ink["w"] * ink["h"] // 4, "the page is white with text, not dark")
        src = self.el("preview-image").get_property("src")
        self.assertIn(f"/api/slots/{n}/preview?job={job}", src)
        return src

    def close_preview(self):
        self.el("preview-close").click()
        self.wait(lambda: not self.el("preview-overlay").is_displayed(), "the preview overlay closes")

    def http_get(self, url, with_session=True):
        """GET with the browser's session cookie (it is HttpOnly, so the page
        itself cannot read it; selenium can)."""
        req = urllib.request.Request(url)
        cookie = self.driver.get_cookie("dkx_sitzung") if with_session else None
        if cookie:
            req.add_header("Cookie", f"dkx_sitzung={cookie['value']}")
        try:
            with urllib.request.urlopen(req, timeout=15) as resp:
                return resp.status, dict(resp.headers), resp.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def screenshot(self, name):
        folder = os.environ.get("DKX_SCREENSHOTS")
        if folder:
            pathlib.Path(folder).mkdir(parents=True, exist_ok=True)
            self.assertTrue(self.driver.save_screenshot(str(pathlib.Path(folder) / name)))


class ReadOnlyPageTest(PageTest):
    """No password set: the page shows the overview, changes nothing and
    shows no job contents."""

    server_key = "ro"

    def test_overview_shows_the_eight_slots_like_the_window(self):
        cards = self.driver.find_elements(By.CSS_SELECTOR, "#slots > [id^=slot-]")
        self.assertEqual([c.get_attribute("id") for c in cards], [f"slot-{n}" for n in range(1, 9)])
        # Four in a row, two rows, like the window's panels.
        tops = [c.rect["y"] for c in cards]
        lefts = [c.rect["x"] for c in cards]
        self.assertEqual(len(set(tops[:4])), 1)
        self.assertEqual(len(set(tops[4:])), 1)
        self.assertLess(tops[0], tops[4])
        self.assertEqual(lefts[:4], lefts[4:])
        self.assertEqual(lefts[:4], sorted(set(lefts[:4])))

        expected = {1: ("waiting", PDF_PRINTER), 2: ("waiting", MAIL_PRINTER), 3: ("unknown", "Alter Drucker")}
        expected.update({n: ("notused", NO_PRINTER) for n in range(5, 9)})
        status = self.server.status()
        face = self.style("slot-1", "backgroundColor")
        for n, (state, printer) in expected.items():
            with self.subTest(slot=n):
                slot = status["slots"][n - 1]
                text, font = LOOKS[state]
                self.assertEqual((slot["state"], slot["statusText"], slot["statusFont"].lower()),
                                 (state, text, font))
                self.assertEqual(self.js("return document.querySelector('#slot-' + arguments[0] + ' .head')"
                                         ".textContent", n), f"Netzdrucker  {n}")
                self.assertIn("Status:", self.text(f"slot-{n}"))
                self.assertIn("Aktuelle Druckjobs:", self.text(f"slot-{n}"))
                self.assertIn("anhalten", self.text(f"slot-{n}"))
                self.assertEqual(self.text(f"status-{n}"), text)
                self.assertEqual(self.style(f"status-{n}", "color"), rgb(font))
                self.assertEqual(self.style(f"status-{n}", "backgroundColor"), rgb(slot["statusColor"]))
                # The status sits on the panel's button face as in the window.
                self.assertEqual(self.style(f"status-{n}", "backgroundColor"), face)
                self.assertEqual(Select(self.el(f"printer-{n}")).first_selected_option.get_attribute("value"),
                                 printer)
                self.assertFalse(self.el(f"pause-{n}").is_selected())
        # The printer choice offers the slot's list (the unknown name is
        # shown but not offered).
        offered = [o.get_attribute("value") for o in Select(self.el("printer-1")).options
                   if not o.get_property("disabled")]
        self.assertEqual(offered, status["slots"][0]["printers"])
        unknown = Select(self.el("printer-3")).first_selected_option
        self.assertEqual((unknown.get_attribute("value"), unknown.get_property("disabled")), ("Alter Drucker", True))

    def test_caption_follows_the_servers_title(self):
        # The title changes twice a second and the page asks once a second:
        # it must show one of the server's titles of the last poll or so.
        recent = []  # (when, the server's title then)

        def same():
            now = time.monotonic()
            recent.append((now, self.server.status()["caption"]))
            caption = self.text("caption")
            # The browser shows the title with its runs of spaces collapsed.
            return (caption in {c for t, c in recent if now - t <= 1.5} and
                    self.driver.title == " ".join(caption.split()))
        self.wait(same, "caption and document title equal a recent title of the server")
        self.assertTrue(self.text("caption").startswith(BASE_TITLE))
        seen = set()
        self.wait(lambda: seen.add(self.text("caption")) or len(seen) >= 3, "the caption moves on")

    def test_error_slot_shows_its_message_yellow_on_red(self):
        def error_shown():
            slot = self.server.slot(4)
            return slot["state"] == "error" and self.text("status-4") == slot["statusText"]
        self.wait(error_shown, "slot 4 shows its port error", PRINT_WAIT)
        self.assertIn("LPT4", self.text("status-4"))
        # Error colours cannot be caught between two polls unless they hold.
        self.wait(lambda: self.style("status-4", "color") == rgb(YELLOW) and
                  self.style("status-4", "backgroundColor") == rgb(RED), "yellow on red")

    def test_controls_are_disabled_and_a_post_is_refused(self):
        self.assertFalse(self.el("login-form").is_displayed(), "no password: no login form")
        self.wait(lambda: "SPL0001.4" in self.jobs_shown(4), "the port slot's job is listed")
        self.job_option(4, "SPL0001.4").click()
        for n in range(1, 9):
            with self.subTest(slot=n):
                self.assertFalse(self.el(f"printer-{n}").is_enabled())
                self.assertFalse(self.el(f"pause-{n}").is_enabled())
                self.assertFalse(self.el(f"delete-{n}").is_enabled())
        # Clicking a disabled box changes nothing.
        self.el("pause-1").click()
        self.assertFalse(self.el("pause-1").is_selected())

        before = self.server.log_text()
        body = json.dumps({"paused": True})
        for path, payload in (("/api/slots/1/pause", body),
                              ("/api/slots/3/printer", json.dumps({"printer": PDF_PRINTER})),
                              ("/api/slots/4/delete", json.dumps({"job": "SPL0001.4"}))):
            with self.subTest(path=path):
                st = self.fetch_status(path, "POST", payload, {"Content-Type": "application/json"})
                self.assertIn(st, (401, 403))
        status = self.server.status()
        self.assertFalse(status["slots"][0]["paused"])
        self.assertEqual(status["slots"][2]["printer"], "Alter Drucker")
        self.assertTrue((self.server.jobs / "SPL0001.4").exists())
        added = self.server.log_text()[len(before):]
        for line in ("Drucker angehalten", "Anderen Drucker gewählt", "DruJob gelöscht"):
            self.assertNotIn(line, added)

    def test_no_preview_output_or_logs_and_a_notice_how_to_set_a_password(self):
        self.wait(lambda: "SPL0001.4" in self.jobs_shown(4), "the port slot's job is listed")
        self.job_option(4, "SPL0001.4").click()
        time.sleep(1.5)  # a poll or more after the selection
        self.assertFalse(self.el("preview-4").is_enabled(), "no preview without a login")
        notice = self.el("password-notice")
        self.assertTrue(notice.is_displayed())
        self.assertIn("kor_dkx --web-passwort", notice.text)
        self.assertFalse(self.el("output-section").is_displayed())
        self.assertFalse(self.el("logs-section").is_displayed())
        self.assertNotIn("gestartet", self.text("log-KOR_DKX"))
        # Not from the page's own context either.
        for path in ("/api/slots/4/preview?job=SPL0001.4", "/api/output", "/api/logs"):
            with self.subTest(path=path):
                self.assertEqual(self.fetch_status(path), 401)

    def test_without_javascript_the_page_says_so(self):
        profile = tempfile.mkdtemp(prefix="dkx-chromium-nojs-")
        driver = new_browser(profile, javascript=False)
        try:
            driver.get(self.server.base_url + "/")
            notice = driver.find_element(By.ID, "noscript-notice")
            self.assertTrue(notice.is_displayed())
            self.assertIn("braucht JavaScript", notice.text)
            # Without the script no slot card is built.
            self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#slots .slot"), [])
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)


class LoggedInPageTest(PageTest):
    """A password is set: the controls work after the login and act as the
    window's handlers do."""

    server_key = "pw"

    def test_without_login_controls_are_disabled_and_a_post_is_refused(self):
        self.logout()
        before = log_count(self.server, "Drucker angehalten [ND2]")
        self.assertTrue(self.el("login-form").is_displayed())
        self.assertTrue(self.el("login-password").is_displayed())
        self.assertFalse(self.el("logout-button").is_displayed())
        for n in range(1, 9):
            with self.subTest(slot=n):
                self.assertFalse(self.el(f"printer-{n}").is_enabled())
                self.assertFalse(self.el(f"pause-{n}").is_enabled())
        st = self.fetch_status("/api/slots/2/pause", "POST", json.dumps({"paused": True}),
                               {"Content-Type": "application/json"})
        self.assertIn(st, (401, 403))
        self.assertFalse(self.server.slot(2)["paused"])
        self.assertEqual(log_count(self.server, "Drucker angehalten [ND2]"), before)
        # Output and logs are not shown before the login either.
        self.wait(lambda: "nur nach Anmeldung" in self.text("log-KOR_DKX"), "logs hidden")
        self.assertNotIn("Kor_DKX: gestartet", self.text("log-KOR_DKX"))

    def test_pause_and_release_act_like_the_windows_pause_box(self):
        self.login()
        start = (log_count(self.server, "Drucker angehalten [ND2]"),
                 log_count(self.server, "Drucker wieder freigegeben [ND2]"))
        self.el("pause-2").click()
        self.wait(lambda: self.server.slot(2)["paused"], "slot 2 paused")
        self.wait(lambda: self.text("status-2") == "angehalten", "the page shows the stopped slot")
        self.assertEqual(self.style("status-2", "color"), rgb(AMBER))
        self.assertTrue(self.el("pause-2").is_selected())
        self.wait(lambda: log_count(self.server, "Status gesetzt auf angehalten [ND2]") >= 1, "status line")

        self.el("pause-2").click()
        self.wait(lambda: not self.server.slot(2)["paused"], "slot 2 released")
        self.wait(lambda: self.text("status-2") == "warte auf Druckjob", "the page shows the waiting slot")
        self.assertEqual(self.style("status-2", "color"), rgb(GREEN))
        self.assertFalse(self.el("pause-2").is_selected())
        # One handler call per click, with the window's log lines.
        self.assertEqual((log_count(self.server, "Drucker angehalten [ND2]"),
                          log_count(self.server, "Drucker wieder freigegeben [ND2]")), (start[0] + 1, start[1] + 1))
        log = self.server.log_text()
        self.assertLess(log.rindex("Drucker angehalten [ND2]"), log.rindex("Status gesetzt auf angehalten [ND2]"))
        self.assertLess(log.rindex("Status gesetzt auf angehalten [ND2]"),
                        log.rindex("Drucker wieder freigegeben [ND2]"))

    def test_job_list_keeps_the_selection_and_delete_and_preview_act_on_it(self):
        self.login()
        if not self.el("pause-1").is_selected():
            self.el("pause-1").click()
        self.wait(lambda: self.server.slot(1)["paused"], "slot 1 paused")

        self.server.drop_job("SPL0002.1", job_text("Zwei"))
        self.wait(lambda: self.jobs_shown(1) == ["SPL0002.1"], "a job dropped into the paused slot is listed")
        second = self.job_option(1, "SPL0002.1")
        second.click()
        self.assertTrue(second.is_selected())

        # A job listed above the selected one: the same entry stays selected
        # (its element is kept, not rebuilt).
        self.server.drop_job("SPL0001.1", job_text("Eins"))
        self.wait(lambda: self.jobs_shown(1) == ["SPL0001.1", "SPL0002.1"], "the second job is listed first")
        self.assertTrue(second.is_selected(), "the selection survives the refresh")
        self.assertEqual(self.server.slot(1)["jobs"], ["SPL0001.1", "SPL0002.1"])
        self.screenshot("web-overview.png")

        # "Löschen" asks first, naming the job; "Abbrechen" keeps it and
        # gives the focus back to the button.
        self.el("delete-1").click()
        self.wait(lambda: self.el("confirm-dialog").is_displayed(), "the delete asks first")
        self.assertIn("SPL0002.1", self.text("confirm-text"))
        self.el("confirm-no").click()
        self.wait(lambda: not self.el("confirm-dialog").is_displayed(), "the question closes")
        self.assertEqual(self.js("return document.activeElement.id"), "delete-1")
        time.sleep(1.5)  # a poll or two: nothing was deleted
        self.assertEqual(self.jobs_shown(1), ["SPL0001.1", "SPL0002.1"])
        self.assertTrue((self.server.jobs / "SPL0002.1").exists())

        # Confirmed, it deletes the selected job, not the first one.
        self.el("delete-1").click()
        self.wait(lambda: self.el("confirm-dialog").is_displayed(), "the delete asks again")
        self.el("confirm-yes").click()
        self.wait(lambda: self.jobs_shown(1) == ["SPL0001.1"], "the deleted job leaves the list")
        self.wait(lambda: not (self.server.jobs / "SPL0002.1").exists(), "the job file is gone")
        self.assertTrue((self.server.jobs / "SPL0001.1").exists())
        self.assertEqual(log_count(self.server, "DruJob gelöscht: SPL0002.1"), 1)
        self.assertEqual(log_count(self.server, "DruJob gelöscht: SPL0001.1"), 0)
        self.assertEqual(self.text("message"), "")

        self.job_option(1, "SPL0001.1").click()
        self.wait(lambda: self.el("preview-1").is_enabled(), "preview enabled for the selected job")
        src = self.check_preview_shown(1, "SPL0001.1")
        self.screenshot("web-preview.png")
        status, headers, data = self.http_get(src)
        self.assertEqual((status, headers.get("Content-Type")), (200, "image/png"))
        self.assertEqual(png_size(data), (self.preview_ink()["w"], self.preview_ink()["h"]))
        self.close_preview()
        self.assertEqual(self.js("return document.activeElement.id"), "preview-1", "the focus is back")
        # By keyboard: Enter on the job list opens it, Escape closes it and
        # the focus returns to the list.
        self.el("jobs-1").send_keys(Keys.ENTER)
        self.wait(lambda: self.el("preview-overlay").is_displayed(), "Enter opens the preview")
        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.wait(lambda: not self.el("preview-overlay").is_displayed(), "Escape closes the preview")
        self.assertEqual(self.js("return document.activeElement.id"), "jobs-1")
        # The preview neither prints nor removes the job.
        self.assertTrue((self.server.jobs / "SPL0001.1").exists())
        self.assertEqual(self.jobs_shown(1), ["SPL0001.1"])

    def test_a_pdf_downloads_through_the_pages_link(self):
        self.login()
        link = "#output-PDFs a"
        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR, link), "the printed PDF is listed",
                  PRINT_WAIT)
        pdfs = self.server.pdfs()
        self.assertEqual(len(pdfs), 1)
        a = self.driver.find_element(By.CSS_SELECTOR, link)
        self.assertEqual(a.text, pdfs[0].name)
        row = a.find_element(By.XPATH, "./ancestor::tr").text
        self.assertIn(f"{pdfs[0].stat().st_size:,}".replace(",", "."), row)
        status, headers, data = self.http_get(a.get_property("href"))
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("Content-Type"), "application/pdf")
        self.assertEqual(data, pdfs[0].read_bytes())
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "download.pdf"
            out.write_bytes(data)
            check = subprocess.run(["qpdf", "--check", str(out)], capture_output=True, timeout=60)
            self.assertEqual(check.returncode, 0, check.stdout.decode(errors="replace"))
            text = subprocess.run(["pdftotext", "-enc", "UTF-8", str(out), "-"], capture_output=True, timeout=60)
            self.assertIn("Auftrag Download", text.stdout.decode(errors="replace"))
        # Without the session the same link gives nothing.
        status, _, data = self.http_get(a.get_property("href"), with_session=False)
        self.assertEqual(status, 401)
        self.assertFalse(data.startswith(b"%PDF"))


    def test_logs_show_the_tails_after_the_login(self):
        self.login()
        self.wait(lambda: "Webseite: " + self.server.base_url + "/" in self.text("log-KOR_DKX"),
                  "the main log's tail with the page's address")
        self.wait(lambda: "Kor_DKX: gestartet" in self.text("log-KOR_DKX"), "the start line")
        # The page shows the newest lines: its last line is one of the log's
        # last lines.
        shown = self.text("log-KOR_DKX").splitlines()
        self.assertIn(shown[-1], self.server.log_text().splitlines()[-20:])


class PrinterChoiceTest(PageTest):
    """A printer chosen on the page is the slot's printer, in the log as the
    window's choice writes it, and in the INI when the program ends. The
    server numbers its slots from 9."""

    server_key = "ini"

    def test_wrong_password_is_shown_and_a_printer_choice_is_saved_at_the_end(self):
        heads = self.js("return Array.from(document.querySelectorAll('#slots .head')).map(e => e.textContent)")
        self.assertEqual(heads, [f"Netzdrucker {n}" for n in range(9, 17)])
        self.assertEqual(heads, [slot["head"] for slot in self.server.status()["slots"]])

        field = self.el("login-password")
        field.send_keys("falsch")
        self.el("login-button").click()
        self.wait(lambda: "Anmeldung fehlgeschlagen" in self.text("message"), "the refusal in the message line")
        self.assertFalse(self.logged_in())
        self.assertFalse(self.el("printer-3").is_enabled())

        # Failed logins are slowed down: the right one may have to wait.
        def log_in():
            if self.logged_in():
                return True
            f = self.el("login-password")
            f.clear()
            f.send_keys(PASSWORD)
            # The page clears the message line when it sends the login.
            self.el("login-button").click()
            wait_for(lambda: self.logged_in() or self.text("message"), 5.0, 0.1)
            if not self.logged_in():
                time.sleep(0.5)  # a refused attempt: try again a little later
            return self.logged_in()
        self.wait(log_in, "the login with the right password", 40.0)
        self.wait(lambda: self.el("printer-3").is_enabled(), "the printer choice is enabled")

        self.assertEqual(self.server.slot(3)["printer"], NO_PRINTER)
        Select(self.el("printer-3")).select_by_value(PDF_PRINTER)
        self.wait(lambda: self.server.slot(3)["printer"] == PDF_PRINTER, "slot 3 has the new printer")
        self.wait(lambda: self.text("status-3") == "warte auf Druckjob", "the page shows slot 3 waiting")
        self.assertEqual(Select(self.el("printer-3")).first_selected_option.get_attribute("value"), PDF_PRINTER)
        self.assertEqual(log_count(self.server, f"Anderen Drucker gewählt: {PDF_PRINTER} [ND11]"), 1)
        self.assertEqual(log_count(self.server, "Anderen Drucker gewählt"), 1)
        self.assertEqual(self.text("message"), "")

        self.assertEqual(self.server.stop(), 0)
        section = re.search(r"^\[Konfiguration-1\]\r?\n(.*?)(?=^\[|\Z)", self.server.ini_text(), re.M | re.S)
        self.assertIsNotNone(section, self.server.ini_text())
        keys = dict(l.split("=", 1) for l in section.group(1).splitlines() if "=" in l)
        self.assertEqual(keys.get("ND-3"), PDF_PRINTER)
        self.assertEqual(keys.get("ND-1"), PDF_PRINTER)


class PropertiesPageTest(PageTest):
    """"Eigenschaften" on the page: the window's dialog in the browser, a logo
    uploaded from it, saved at once into KOR_DKX.INI, used by the next PDF,
    logged with the address."""

    server_key = "props"

    def ini(self) -> dict[str, str]:
        return dict(l.split("=", 1) for l in self.server.ini_text().splitlines() if "=" in l)

    def test_an_administrator_changes_the_properties_and_the_next_pdf_shows_the_logo(self):
        self.assertFalse(self.el("properties-1").is_enabled(), "closed without a login")
        self.login()
        self.wait(lambda: self.el("properties-1").is_enabled(), "Eigenschaften enabled after the login")
        button = self.el("properties-1")
        button.click()
        self.wait(lambda: self.el("props-dialog").is_displayed(), "the properties dialog opens")
        self.assertTrue(self.js("return document.getElementById('props-dialog').matches(':modal')"))
        self.assertTrue(self.text("props-title").startswith("Eigenschaften von Netzdrucker 1"))
        # The PDF printer is no port printer: DOS mode stays closed.
        self.assertFalse(self.el("props-dosMode").is_enabled())
        self.assertEqual([o.text for o in Select(self.el("props-headerName")).options], ["(keine)"])
        self.assertFalse(self.el("props-tray-row").is_displayed(), "the PDF printer has no trays")
        self.assertEqual(self.js("return document.activeElement.id"), "props-headerName")

        # A margin that is no number is refused in the dialog; nothing changes.
        ini_before = self.server.ini_text()
        side = self.el("props-headerSideMargin")
        side.clear()
        side.send_keys("abc")
        self.el("props-ok").click()
        self.wait(lambda: "0 bis 999" in self.text("props-error"), "the refusal is shown in the dialog")
        self.assertTrue(self.el("props-dialog").is_displayed())
        self.assertEqual(self.server.ini_text(), ini_before)

        # The logo is uploaded from the dialog; a PNG under a .bmp name is refused.
        uploads = pathlib.Path(tempfile.mkdtemp(prefix="dkx-upload-"))
        self.addCleanup(shutil.rmtree, uploads, True)
        (uploads / "falsch.bmp").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 100)
        (uploads / "logo.bmp").write_bytes(bmp_bytes(80, 40, (255, 0, 0)))
        self.el("props-upload").send_keys(str(uploads / "falsch.bmp"))
        self.el("props-upload-button").click()
        self.wait(lambda: "keine lesbare BMP-Datei" in self.text("props-error"), "the PNG is refused")
        self.assertFalse((self.server.folder / "falsch.bmp").exists())
        self.el("props-upload").send_keys(str(uploads / "logo.bmp"))
        self.el("props-upload-button").click()
        self.wait(lambda: self.text("props-upload-state") == "logo.bmp hochgeladen", "the logo is uploaded")
        self.assertEqual((self.server.folder / "logo.bmp").read_bytes(), (uploads / "logo.bmp").read_bytes())
        self.assertEqual(log_count(self.server, "Webseite: Grafik hochgeladen von 127.0.0.1: logo.bmp"), 1)

        Select(self.el("props-headerName")).select_by_value("logo.bmp")
        Select(self.el("props-headerAlign")).select_by_visible_text("rechtsbündig")
        for field, value in (("props-headerSideMargin", "30"), ("props-headerEdgeMargin", "15")):
            self.el(field).clear()
            self.el(field).send_keys(value)
        self.el("props-firstPageOnly").click()
        self.screenshot("web-properties.png")
        self.el("props-ok").click()
        self.wait(lambda: not self.el("props-dialog").is_displayed(), "the dialog closes when saved")
        self.assertEqual(self.js("return document.activeElement.id"), "properties-1")

        # In the file while the server runs.
        self.assertTrue(self.server.alive())
        ini = self.ini()
        self.assertEqual({k: ini.get(k) for k in ("K-Name-1", "K-Ausr-1", "K-RaLR-1", "K-RaOU-1", "GrafS1-1")},
                         {"K-Name-1": "logo.bmp", "K-Ausr-1": "2", "K-RaLR-1": "30", "K-RaOU-1": "15",
                          "GrafS1-1": "1"})
        self.assertEqual(log_count(self.server, "Webseite: Anmeldung von 127.0.0.1"), 1)
        self.assertEqual(log_count(self.server, "Webseite: Eigenschaften geändert von 127.0.0.1 [ND1]: "
                                                "K-Name - -> logo.bmp, K-Ausr 1 -> 2, K-RaLR 20 -> 30, "
                                                "K-RaOU 20 -> 15, GrafS1 0 -> 1"), 1)

        # The next PDF of the slot: the logo 30 mm from the right edge, 15 mm from the top.
        self.server.drop_job("SPL0001.1", job_text("Logo"))
        self.wait(lambda: self.server.pdfs(), "the job is printed as PDF", PRINT_WAIT)
        pdf = self.server.pdfs()[0]
        self.wait(lambda: subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0,
                  "the PDF is complete")
        w, h, pixels = page_pixels(pdf, 72)
        box = red_box(w, h, pixels)
        self.assertIsNotNone(box, "no logo in the PDF")
        mm = 25.4 / 72
        self.assertAlmostEqual((w - 1 - box[2]) * mm, 30, delta=2.5)
        self.assertAlmostEqual(box[1] * mm, 15, delta=2.5)

    def test_keyboard_printer_choice_posts_once_and_the_password_dialog_works_without_a_mouse(self):
        self.login()
        before = self.server.slot(4)["printer"]
        select = self.el("printer-4")
        select.send_keys(Keys.ARROW_DOWN)
        select.send_keys(Keys.ARROW_DOWN)
        shown = Select(select).first_selected_option.get_attribute("value")
        self.assertNotEqual(shown, before)
        time.sleep(1.5)  # a poll or two: the keys alone chose nothing
        self.assertEqual(self.server.slot(4)["printer"], before)
        self.assertEqual(log_count(self.server, "Webseite: Drucker gewählt"), 0)
        self.assertEqual(Select(select).first_selected_option.get_attribute("value"), shown,
                         "the poll leaves the choice being made alone")
        select.send_keys(Keys.ENTER)
        self.wait(lambda: self.server.slot(4)["printer"] == shown, "Enter chooses the printer shown")
        self.assertEqual(log_count(self.server, "Webseite: Drucker gewählt"), 1)
        self.assertEqual(log_count(self.server, f"Webseite: Drucker gewählt von 127.0.0.1: {shown} (vorher: {before}) "
                                                "[ND4]"), 1)
        self.assertEqual(self.js("return document.activeElement.id"), "printer-4")

        # The password dialog by keyboard: a wrong old password is refused in it.
        self.el("password-button").send_keys(Keys.ENTER)
        self.wait(lambda: self.el("password-dialog").is_displayed(), "the password dialog opens")
        self.assertEqual(self.js("return document.activeElement.id"), "password-old")
        active = self.driver.switch_to.active_element
        active.send_keys("falsch")
        active.send_keys(Keys.TAB, "Neu-Passwort 1", Keys.TAB, "Neu-Passwort 1", Keys.ENTER)
        self.wait(lambda: "Altes Passwort falsch" in self.text("password-error"), "the refusal in the dialog")
        self.assertIn(f"Web-Passwort=", self.server.ini_text())
        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.wait(lambda: not self.el("password-dialog").is_displayed(), "Escape closes it")
        self.assertEqual(self.js("return document.activeElement.id"), "password-button")
        self.assertTrue(self.logged_in())


if __name__ == "__main__":
    unittest.main()
