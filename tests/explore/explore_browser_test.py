#!/usr/bin/env python3
"""qelhost explore in a real browser: headless Chromium driven through its
WebDriver opens the page served by `qelhost explore` on a free loopback
port, and works the panels as an artist would.

    explore_browser_test.py QELHOST MODULE [--screenshots DIR]

With --screenshots the page is also photographed into DIR (explore.png and
explore-shadow.png), as scripts/make-docs.sh does for docs/images/.
Everything else it writes goes into a temporary folder that it removes.
"""

import argparse
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None
WAIT = 30  # seconds any one thing on the page may take
SETTLE = 120  # seconds the page may take to catch up with a run of quick edits


def start_server(host, module):
    """Starts qelhost explore on a port the system picks; answers the process
    and the address it printed."""
    proc = subprocess.Popen([host, "explore", "--port", "0", "--threads", "1", "--module", module],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + WAIT
    line = ""
    while time.monotonic() < deadline and proc.poll() is None:
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if ready:
            line = proc.stdout.readline()
            break
    match = re.search(r"serving (http://127\.0\.0\.1:\d+/)", line)
    if not match:
        proc.kill()
        proc.wait()
        proc.stdout.close()
        raise RuntimeError(f"qelhost explore did not start: {line!r}")
    return proc, match.group(1)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def fnv1a(data):
    """The digest the page marks its images with (data-digest)."""
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return f"{h:08x}"


def api(url, method, path, body=None, content_type="application/json"):
    """One request to the JSON interface; answers (status, bytes)."""
    data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
    req = urllib.request.Request(url.rstrip("/") + path, data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", content_type)
    try:
        with urllib.request.urlopen(req, timeout=WAIT) as res:
            return res.status, res.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class ExplorePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="qel-explore-")
        cls.server, cls.url = start_server(ARGS.host, ARGS.module)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1600,1100", f"--user-data-dir={cls.temp}/profile", "--no-first-run"):
            options.add_argument(flag)
        cls.downloads = os.path.join(cls.temp, "downloads")
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                          log_output=os.path.join(cls.temp, "chromedriver.log"))
        try:
            cls.driver = webdriver.Chrome(options=options, service=service)
        except Exception:
            cls.stop_server()
            raise
        cls.driver.set_page_load_timeout(WAIT)
        cls.driver.set_script_timeout(WAIT)

    @classmethod
    def stop_server(cls):
        cls.server.terminate()
        try:
            cls.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait()
        cls.server.stdout.close()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.stop_server()
        shutil.rmtree(cls.temp, ignore_errors=True)

    # --- the page, as a user sees it ---------------------------------------

    def close_all(self):
        for button in self.driver.find_elements(By.CSS_SELECTOR, ".card .close"):
            button.click()
        self.wait(lambda: not self.driver.find_elements(By.CSS_SELECTOR, ".card"), "the cards did not close")

    def wait(self, condition, what, timeout=WAIT):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.1).until(lambda d: condition(), message=what)

    def open_page(self):
        self.driver.get(self.url)
        self.wait(lambda: self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes",
                  "the page did not get ready")

    def open_node(self, name):
        before = len(self.driver.find_elements(By.CSS_SELECTOR, f'.card[data-node="{name}"]'))
        self.driver.find_element(By.CSS_SELECTOR, f'#groups button[data-node="{name}"]').click()
        self.wait(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, f'.card[data-node="{name}"]')) > before,
                  f"no card for {name}")
        card = self.driver.find_elements(By.CSS_SELECTOR, f'.card[data-node="{name}"]')[-1]
        self.wait(lambda: card.get_attribute("data-drawn"), f"{name} was not drawn")
        return card

    @staticmethod
    def rows(card, label):
        return [r for r in card.find_elements(By.CSS_SELECTOR, ".row") if r.get_attribute("data-label") == label]

    def row(self, card, label, position=1):
        found = self.rows(card, label)
        self.assertGreaterEqual(len(found), position, f"no control {label}#{position}")
        return found[position - 1]

    @staticmethod
    def enabled(row):
        inputs = row.find_elements(By.CSS_SELECTOR, ".control-input")
        return all(i.is_enabled() for i in inputs) and "unavailable" not in row.get_attribute("class")

    @staticmethod
    def digest(card):
        return card.find_element(By.CSS_SELECTOR, "img.preview").get_attribute("data-digest")

    @staticmethod
    def blocks(card):
        return card.find_element(By.CSS_SELECTOR, ".blocks").get_attribute("textContent")

    def settle(self, edits=None):
        """Waits until the page has seen `edits` edits of the user in all (if
        given) and has no request, edit or redraw under way."""
        body = self.driver.find_element(By.TAG_NAME, "body")
        state = lambda: (body.get_attribute("data-edits"), body.get_attribute("data-pending"))
        try:
            self.wait(lambda: state()[1] == "0" and (edits is None or state()[0] == str(edits)), "", SETTLE)
        except TimeoutException:
            made, pending = state()
            # Fewer edits than presses: a press changed nothing, as one does
            # at the end of a range or list after a stale answer moved it.
            self.fail(f"the page did not settle (edits: {made} of {edits if edits is not None else 'any'}, "
                      f"under way: {pending})")

    def edits_made(self):
        return int(self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-edits") or 0)

    def server_panel(self, card):
        """The card's panel as the server holds it, through the JSON interface."""
        status, answer = api(self.url, "GET", f"/api/instances/{card.get_attribute('data-instance')}/panel")
        self.assertEqual(status, 200, answer)
        return json.loads(answer)

    def server_control(self, card, label, position=1):
        found = [c for c in self.server_panel(card)["panel"]["controls"] if c["label"] == label]
        self.assertGreaterEqual(len(found), position, f"the server has no control {label}#{position}")
        return found[position - 1]

    def assert_card_is_the_servers(self, card):
        """The card shows the node's newest settings: each control's text and
        availability, and the preview of them."""
        panel = self.server_panel(card)
        for c in panel["panel"]["controls"]:
            row = card.find_element(By.CSS_SELECTOR, f'.row[data-control="{c["id"]}"]')
            if c["kind"] != "sInfo":
                self.assertEqual(row.find_element(By.CSS_SELECTOR, ".shown").text, c["text"], c["label"])
            self.assertEqual("unavailable" in row.get_attribute("class"), not c["available"], c["label"])
        status, png = api(self.url, "GET", f"/api/instances/{card.get_attribute('data-instance')}/preview.png")
        self.assertEqual(status, 200)
        preview = card.find_element(By.CSS_SELECTOR, "img.preview")
        self.assertEqual(preview.get_attribute("data-version"), str(panel["version"]),
                         "the preview is of an older edit count")
        self.assertEqual(preview.get_attribute("data-digest"), fnv1a(png), "the preview is not of the newest settings")

    def shown(self, card, label, position=1):
        return self.row(card, label, position).find_element(By.CSS_SELECTOR, ".shown").text

    def saved_blocks(self, edits):
        """Saved blocks of a Blinn LW Ex with the edits, made through the
        interface into a file of the temporary folder."""
        status, made = api(self.url, "POST", "/api/instances", {"node": "Blinn LW Ex"})
        self.assertEqual(status, 201)
        node = json.loads(made)["id"]
        for control, value in edits:
            status, answer = api(self.url, "PUT", f"/api/instances/{node}/controls/{control}", {"value": value})
            self.assertEqual(status, 200, answer)
        status, blocks = api(self.url, "GET", f"/api/instances/{node}/state")
        self.assertEqual(status, 200)
        api(self.url, "DELETE", f"/api/instances/{node}")
        path = os.path.join(self.temp, "blinn-lw-ex.blocks.txt")
        with open(path, "wb") as f:
            f.write(blocks)
        return path

    # --- the cases ---------------------------------------------------------

    def test_1_blinn_lw_ex_panel_follows_edits_and_loads(self):
        self.open_page()
        groups = [g.get_attribute("data-group") for g in self.driver.find_elements(By.CSS_SELECTOR, "#groups .group")]
        self.assertEqual(groups, ["Diffuse", "Specular"])
        card = self.open_node("Blinn LW Ex")

        threshold = self.row(card, "SquareThreshold")
        self.assertFalse(self.enabled(threshold), "SquareThreshold is available with Type Round")
        Select(self.row(card, "Type").find_element(By.TAG_NAME, "select")).select_by_visible_text("Square")
        self.wait(lambda: self.enabled(self.row(card, "SquareThreshold")), "SquareThreshold stayed disabled")

        # Drag Glossiness: the ball, the saved blocks and the panel follow.
        self.wait(lambda: not card.get_attribute("data-drawn") is None, "not drawn")
        digest, blocks = self.digest(card), self.blocks(card)
        slider = self.row(card, "Glossiness").find_element(By.CSS_SELECTOR, "input[type=range]")
        ActionChains(self.driver).click_and_hold(slider).move_by_offset(40, 0).release().perform()
        self.wait(lambda: self.digest(card) != digest, "the preview did not change")
        self.wait(lambda: self.blocks(card) != blocks, "the saved blocks did not change")
        self.assertNotEqual(self.shown(card, "Glossiness"), "20%")

        # A value beyond the hard limit shows as the module holds it.
        number = self.row(card, "Glossiness").find_element(By.CSS_SELECTOR, "input[type=number]")
        number.clear()
        number.send_keys("150\n")
        self.wait(lambda: self.shown(card, "Glossiness") == "100%", "Glossiness was not held to 100%")
        self.driver.find_element(By.TAG_NAME, "h1").click()
        self.wait(lambda: number.get_attribute("value") == "100", "the field does not show the held value")

        # Download gives the saved blocks shown, as a file (once the redraw
        # after the edit has brought them, so that they stay what they are).
        self.settle()
        card.find_element(By.CSS_SELECTOR, "button.download").click()
        saved = os.path.join(self.downloads, "Blinn_LW_Ex.blocks.txt")
        self.wait(lambda: os.path.exists(saved), "Download wrote no file")
        self.wait(lambda: read_text(saved) == self.blocks(card), "the downloaded file is not the blocks shown")

        # A saved block file loaded from disk: the panel follows it.
        path = self.saved_blocks([("0x800D", "Round"), ("0x8003", 0.8)])
        card.find_element(By.CSS_SELECTOR, "input.load-file").send_keys(path)
        self.wait(lambda: self.shown(card, "Glossiness") == "80%", "Glossiness did not follow the loaded blocks")
        self.wait(lambda: self.shown(card, "Type") == "Round", "Type did not follow the loaded blocks")
        self.wait(lambda: not self.enabled(self.row(card, "SquareThreshold")), "SquareThreshold stayed available")

        # A file that is not saved blocks is refused with the server's words.
        bad = os.path.join(self.temp, "not-blocks.txt")
        with open(bad, "w") as f:
            f.write('Glos {\n  Valu "soft"\n}\n')
        card.find_element(By.CSS_SELECTOR, "input.load-file").send_keys(bad)
        status = card.find_element(By.CSS_SELECTOR, ".status")
        self.wait(lambda: "error" in status.get_attribute("class"), "a bad file was not refused on the page")
        self.assertIn("not-blocks.txt", status.text)
        self.assertEqual(self.shown(card, "Glossiness"), "80%")

    def test_2_hairhilight_use_nv_switches_its_controls(self):
        self.open_page()
        card = self.open_node("HairHilight")
        use_nv = self.row(card, "Use NV").find_element(By.CSS_SELECTOR, "input[type=checkbox]")
        if use_nv.is_selected():
            use_nv.click()
        dependent = [("NV Offset", 1), ("NV Scale", 1), ("Linear", 2)]
        self.wait(lambda: not any(self.enabled(self.row(card, l, p)) for l, p in dependent),
                  "NV Offset, NV Scale and the second Linear stayed available")
        for label in ("NL Offset", "NL Scale"):
            self.assertTrue(self.enabled(self.row(card, label)), label)
        self.assertTrue(self.enabled(self.row(card, "Linear", 1)))
        use_nv.click()
        self.wait(lambda: all(self.enabled(self.row(card, l, p)) for l, p in dependent),
                  "the NV controls stayed unavailable")

    def test_2b_labels_tell_shared_names_apart_and_every_control_says_what_it_does(self):
        self.open_page()
        card = self.open_node("HairHilight")
        first, second = self.row(card, "Linear", 1), self.row(card, "Linear", 2)
        label = lambda row: row.find_element(By.CSS_SELECTOR, ".label")
        self.assertEqual(label(first).text.split(), ["Linear", "NL"])
        self.assertEqual(label(second).text.split(), ["Linear", "NV"])
        # Their lines are the document's, each its own.
        self.assertEqual(label(first).get_attribute("title"),
                         "measure the band in angle, not cosine (default off)")
        self.assertEqual(label(second).get_attribute("title"),
                         "measure the view in angle, not cosine (default off)")
        self.assertEqual(label(self.row(card, "Glossiness")).get_attribute("title"),
                         "the lobe's exponent (its roughness for CookTorrance), 0 to 100 % (default 20 %)")
        # One row of the document for two controls, each with its own default.
        self.assertEqual(label(self.row(card, "NL Offset")).get_attribute("title"),
                         "the band's centre and core width in N·L (default 0.25)")
        self.assertEqual(label(self.row(card, "NL Scale")).get_attribute("title"),
                         "the band's centre and core width in N·L (default 0)")
        card.find_element(By.CSS_SELECTOR, ".close").click()
        # Every control of every node has its one line, and only the shared
        # labels carry a group.
        for node in ("Lambert", "OrenNayar", "Blinn D", "Blinn LW", "Phong STD", "CookTorrance", "Blinn LW Ex",
                     "HairHilight", "Shadow"):
            with self.subTest(node=node):
                card = self.open_node(node)
                for row in card.find_elements(By.CSS_SELECTOR, ".row"):
                    what = f'{row.get_attribute("data-address")!r} of {node}'
                    title = label(row).get_attribute("title") or ""
                    self.assertTrue(title and "\n" not in title, f"no line for {what}")
                    self.assertNotIn(" only: ", title, what)
                    groups = row.find_elements(By.CSS_SELECTOR, ".label .group")
                    self.assertEqual(bool(groups), "#" in row.get_attribute("data-address"), what)
                card.find_element(By.CSS_SELECTOR, ".close").click()

    def test_2c_two_cards_stand_side_by_side_at_1400_pixels(self):
        self.driver.set_window_size(1400, 1000)
        try:
            self.open_page()
            self.close_all()
            width = self.driver.execute_script("return window.innerWidth")
            self.assertLessEqual(width, 1400)
            cards = [self.open_node("Blinn LW Ex"), self.open_node("HairHilight")]
            rects = [c.rect for c in cards]
            self.assertEqual(rects[0]["y"], rects[1]["y"], f"the cards stack: {rects}")
            self.assertGreaterEqual(rects[1]["x"], rects[0]["x"] + rects[0]["width"])
            overflow = self.driver.execute_script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            self.assertLessEqual(overflow, 0, "the page is wider than the window")
            for card in cards:
                # Nothing of a card sticks out of it: the plot keeps the size
                # it is drawn at, the preview fits beside it.
                plot = card.find_element(By.CSS_SELECTOR, "img.plot")
                self.wait(lambda: self.driver.execute_script("return arguments[0].naturalWidth", plot) > 0,
                          "the plot did not load")
                shown = self.driver.execute_script(
                    "const p = arguments[0]; return [p.clientWidth, p.clientHeight, p.naturalWidth, p.naturalHeight]",
                    plot)
                self.assertEqual(shown, [320, 240, 320, 240], "the plot is not shown at the size it is drawn")
                for piece in card.find_elements(By.CSS_SELECTOR, "figure, .row"):
                    self.assertLessEqual(piece.rect["x"] + piece.rect["width"], card.rect["x"] + card.rect["width"] + 0.5)
                card.find_element(By.CSS_SELECTOR, ".close").click()
        finally:
            self.driver.set_window_size(1600, 1100)

    def test_3_light_rig_reaches_the_shadow_information_line(self):
        self.open_page()
        card = self.open_node("Shadow")
        info = lambda: self.row(card, "").find_element(By.CSS_SELECTOR, ".info-text").text
        self.wait(lambda: info() == "Flt:0 / Lgt:3", "the information line does not count the three lights")
        key = self.driver.find_element(By.CSS_SELECTOR, '.light[data-light="Key"] input.light-on')
        digest = self.digest(card)
        key.click()
        self.wait(lambda: info() == "Flt:0 / Lgt:2", "switching Key off did not reach the information line")
        self.wait(lambda: self.digest(card) != digest, "the preview did not change without Key")

        # Dragging Fill round the ball turns it, and the ball shows it.
        fill = self.driver.find_element(By.CSS_SELECTOR, '.light[data-light="Fill"]')
        shines = lambda: [d.get_attribute("value") for d in fill.find_elements(By.CSS_SELECTOR, ".light-direction")]
        before, digest = shines(), self.digest(card)
        around = fill.find_element(By.CSS_SELECTOR, "input.light-around")
        ActionChains(self.driver).click_and_hold(around).move_by_offset(50, 0).release().perform()
        self.wait(lambda: shines() != before, "Fill's direction did not follow its slider")
        self.wait(lambda: self.digest(card) != digest, "the preview did not follow Fill")
        self.driver.find_element(By.ID, "rig-reset").click()
        self.wait(lambda: info() == "Flt:0 / Lgt:3", "the reset did not bring Key back")

    def test_4_bad_requests_answer_json_errors(self):
        self.open_page()
        script = """
            const done = arguments[arguments.length - 1];
            Promise.all([
              fetch('/api/instances/999/panel'),
              fetch('/api/instances', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                       body: JSON.stringify({node: 'Marble'})}),
              fetch('/no/such/page'),
            ]).then(rs => Promise.all(rs.map(r => r.json().then(j => [r.status, j]))))
              .then(done, e => done(String(e)));
        """
        answers = self.driver.execute_async_script(script)
        self.assertEqual([a[0] for a in answers], [404, 404, 404], answers)
        for _, body in answers:
            self.assertTrue(body.get("error"), body)

    def test_5_screenshots(self):
        if not ARGS.screenshots:
            self.skipTest("no --screenshots folder")
        api(self.url, "PUT", "/api/rig", {"reset": True})
        for card in self.driver.find_elements(By.CSS_SELECTOR, ".card .close"):
            card.click()
        self.open_page()
        ex = self.open_node("Blinn LW Ex")
        for label, value in (("Type", "Square"),):
            Select(self.row(ex, label).find_element(By.TAG_NAME, "select")).select_by_visible_text(value)
        self.wait(lambda: self.enabled(self.row(ex, "SquareThreshold")), "SquareThreshold stayed disabled")
        gloss = self.row(ex, "Glossiness").find_element(By.CSS_SELECTOR, "input[type=number]")
        gloss.clear()
        gloss.send_keys("40\n")
        self.wait(lambda: self.shown(ex, "Glossiness") == "40%", "Glossiness did not take 40%")
        self.open_node("HairHilight")
        time.sleep(1)  # the last redraws settle
        os.makedirs(ARGS.screenshots, exist_ok=True)
        self.snap(os.path.join(ARGS.screenshots, "explore.png"))
        shadow = self.open_node("Shadow")
        self.row(shadow, "LightFilter").find_element(By.CSS_SELECTOR, "input").send_keys("K*;!Rim\n")
        self.driver.find_element(By.CSS_SELECTOR, '.light[data-light="Fill"] input.light-on').click()
        time.sleep(1)
        self.driver.execute_script("arguments[0].scrollIntoView()", shadow)
        self.snap(os.path.join(ARGS.screenshots, "explore-shadow.png"))

    # Quick edits, each key press its own WebDriver command as a key held
    # down would send them, none waiting for the page's answers: after the
    # page settles, the control shows what the presses made of it, and the
    # server holds the same. An answer that was under way while the user kept
    # pressing must not put back a value the user has left: the next press
    # would repeat a step. Each case: node, control (label, position), the
    # input, what is set first, the presses, then the value the input shows
    # and the server's value.
    QUICK_EDITS = [
        ("CookTorrance", ("Glossiness", 1), "input[type=range]", ("input[type=number]", "25\n"),
         [Keys.ARROW_RIGHT] * 50, "75", 0.75),
        ("CookTorrance", ("Specular", 1), "input[type=range]", None, [Keys.ARROW_LEFT] * 40, "60", 0.6),
        ("CookTorrance", ("Glossiness", 1), "input[type=number]", None,
         [Keys.CONTROL + "a" + Keys.NULL + str(v) + "\n" for v in range(30, 50)], "49", 0.49),
        ("CookTorrance", ("LightFilter", 1), "input[type=text]", None,
         [Keys.CONTROL + "a" + Keys.NULL + f"Fill;L{i}*" + "\n" for i in range(12)], "Fill;L11*", "Fill;L11*"),
        ("HairHilight", ("Use NV", 1), "input[type=checkbox]", None, [Keys.SPACE] * 9, False, 0),
        ("Blinn LW Ex", ("UpAxis", 1), "select", None, [Keys.ARROW_UP, Keys.ARROW_DOWN] * 10 + [Keys.ARROW_DOWN],
         "2", 2),
    ]

    @staticmethod
    def press(element, keys):
        for key in keys:
            element.send_keys(key)

    @staticmethod
    def input_value(element):
        return element.is_selected() if element.get_attribute("type") == "checkbox" else element.get_attribute("value")

    def test_6_quick_edits_end_on_what_the_user_did(self):
        api(self.url, "PUT", "/api/rig", {"reset": True})  # Key is on
        self.open_page()
        cards = {}
        for node, (label, position), selector, setup, keys, page_value, server_value in self.QUICK_EDITS:
            with self.subTest(node=node, control=label, input=selector):
                if node not in cards:
                    cards[node] = self.open_node(node)
                card = cards[node]
                row = self.row(card, label, position)
                if setup:
                    field, typed = setup
                    field = row.find_element(By.CSS_SELECTOR, field)
                    edits = self.edits_made() + 1
                    field.send_keys(Keys.CONTROL + "a" + Keys.NULL + typed)
                    self.settle(edits)
                element = row.find_element(By.CSS_SELECTOR, selector)
                edits = self.edits_made() + len(keys)
                self.press(element, keys)
                self.settle(edits)
                self.assertEqual(self.input_value(element), page_value, "the page does not end on the last edit")
                held = self.server_control(card, label, position)["value"]
                if isinstance(server_value, float):
                    self.assertAlmostEqual(held, server_value, places=6)
                else:
                    self.assertEqual(held, server_value)
                self.assert_card_is_the_servers(card)

        # The lights: a box clicked quickly and a field typed into again and
        # again while the previews are redrawn.
        key = self.driver.find_element(By.CSS_SELECTOR, '.light[data-light="Key"]')
        for selector, keys, page_value, field, server_value in (
                ("input.light-on", [Keys.SPACE] * 9, False, "active", False),
                ("input.light-intensity", [Keys.CONTROL + "a" + Keys.NULL + str(v) + "\n" for v in range(2, 14)], "13",
                 "intensity", 13)):
            with self.subTest(light="Key", input=selector):
                element = key.find_element(By.CSS_SELECTOR, selector)
                edits = self.edits_made() + len(keys)
                self.press(element, keys)
                self.settle(edits)
                self.assertEqual(self.input_value(element), page_value, "the rig does not end on the last edit")
                status, rig = api(self.url, "GET", "/api/rig")
                self.assertEqual(status, 200)
                light = next(l for l in json.loads(rig)["lights"] if l["name"] == "Key")
                self.assertEqual(light[field], server_value)
                for card in cards.values():
                    self.assert_card_is_the_servers(card)
        api(self.url, "PUT", "/api/rig", {"reset": True})
        for card in cards.values():
            card.find_element(By.CSS_SELECTOR, ".close").click()

    def snap(self, path):
        height = self.driver.execute_script("return document.documentElement.scrollHeight")
        self.driver.set_window_size(1600, min(max(height, 800), 2400))
        time.sleep(0.3)
        self.driver.save_screenshot(path)
        self.driver.set_window_size(1600, 1100)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host")
    parser.add_argument("module")
    parser.add_argument("--screenshots")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
