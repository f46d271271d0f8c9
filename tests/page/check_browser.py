#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""cfgreader --html in headless Chromium, driven through Selenium as a person
would use the page: click, type, press keys, follow a link, go back.

The pages of the four shipped models, of a hostile description and of --diff
of the 630 and the 630 without SB5.  Every page loads without a word on the
console, without a request of any kind (the browser's performance log and
the page's resource timing list none) and without a breach of its
Content-Security-Policy.  On the 630: clicking SB3 in the picture selects
/system/slot(3)/board(3) in the tree, and a DIMM reached with the arrow keys
and selected with Enter is marked in the picture; searching IB9 leaves only
IB9's board and its ancestors, a property value finds its node, Escape
clears the search; an address with a node's path opens the page at that
node, and back steps back through the selections; Tab reaches a part of the
picture, the search and the tree; dark and print styles apply.  The hostile
page shows its texts and runs none of them.  The --diff page marks SB5
removed in the tree, the picture and the change list.  With --axe, axe-core
finds no serious or critical violation on any of the pages.

  check_browser.py --driver CHROMEDRIVER [--axe AXE_JS] CFGREADER OUT_DIR SOURCE_DIR
Exits 77 (a skip) when Chromium cannot be found."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

# What the page must not do, recorded before its own script runs: scripts
# that tools inject are not held to the page's policy.
WATCH = """
window.cfgtestViolations = [];
window.cfgtestAlerts = [];
document.addEventListener('securitypolicyviolation',
  e => window.cfgtestViolations.push(e.violatedDirective + ' ' + e.blockedURI));
for (const f of ['alert', 'confirm', 'prompt'])
  window[f] = m => { window.cfgtestAlerts.push(f + ' ' + m); };
"""

HOSTILE_TEXTS = [
    "</script><script>window.pwned=1</script>",
    '<img src=x onerror="window.pwned=2">',
    "javascript:window.pwned=3",
    '<svg onload="window.pwned=5">',
    "</script><script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
]


def fragment(path):
    """A path in the address's fragment, encoded as the page encodes it."""
    return "#" + urllib.parse.quote(path, safe="/:@,;=$&+!*'()")


class Browser:
    def __init__(self, chromium, driver, profile):
        o = Options()
        o.binary_location = chromium
        for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--window-size=1400,1000", "--user-data-dir=" + profile]:
            o.add_argument(a)
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")
        o.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.d = webdriver.Chrome(service=Service(driver), options=o)
        self.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})

    def quit(self):
        self.d.quit()

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def open(self, page, frag=""):
        """Loads the page (after a blank one, whose logs are dropped) and
        waits until its script has drawn it."""
        self.d.get("about:blank")
        self.d.get_log("browser")
        self.d.get_log("performance")
        self.url = "file://" + os.path.abspath(page)
        self.d.get(self.url + frag)
        self.wait("return performance.getEntriesByName('page-drawn').length > 0")

    def wait(self, script, *args, timeout=10):
        WebDriverWait(self.d, timeout).until(lambda d: d.execute_script(script, *args))

    def quiet(self, name, failures):
        """Nothing on the console, no request, no breach of the policy, no
        dialog, no script of the domain run."""
        for entry in self.d.get_log("browser"):
            failures.append(f"{name}: console: {entry['level']} {entry['message']}")
        own = self.url.split("#")[0]
        for entry in self.d.get_log("performance"):
            m = json.loads(entry["message"])["message"]
            if not m["method"].startswith("Network.requestWillBeSent"):
                continue
            url = m["params"]["request"]["url"].split("#")[0]
            if url != own:
                failures.append(f"{name}: a request for {url}")
        for r in self.js("return performance.getEntriesByType('resource').map(e => e.name)"):
            failures.append(f"{name}: the page loaded {r}")
        for v in self.js("return window.cfgtestViolations"):
            failures.append(f"{name}: a breach of the page's policy: {v}")
        for a in self.js("return window.cfgtestAlerts"):
            failures.append(f"{name}: a dialog opened: {a}")
        try:
            failures.append(f"{name}: a dialog is open: {self.d.switch_to.alert.text}")
        except NoAlertPresentException:
            pass
        if self.js("return window.pwned !== undefined"):
            failures.append(f"{name}: a script of the domain ran (window.pwned)")

    def item(self, path):
        return self.d.find_elements(By.CSS_SELECTOR, f'[role="tree"] [role="treeitem"][data-path="{css(path)}"]')

    def part(self, path):
        return self.d.find_elements(By.CSS_SELECTOR, f'#picture [data-path="{css(path)}"]')

    def selected(self):
        return self.js("return [...document.querySelectorAll('[role=treeitem][aria-selected=true]')]"
                       ".map(e => e.dataset.path)")

    def selected_soon(self, want, timeout=5):
        """The selection once it is want, or as it stands after timeout."""
        end = time.monotonic() + timeout
        while True:
            got = self.selected()
            if got == want or time.monotonic() > end:
                return got
            time.sleep(0.05)

    def shown_paths(self):
        return self.js("return [...document.querySelectorAll('[role=tree] [role=treeitem][data-path]')]"
                       ".map(e => e.dataset.path)")

    def focused(self):
        return self.js("const e = document.activeElement; return e ? {tag: e.tagName.toLowerCase(), "
                       "role: e.getAttribute('role'), path: e.dataset ? e.dataset.path || null : null, "
                       "id: e.id, inPicture: !!e.closest('#picture')} : null")

    def axe(self, axe_js, name, failures):
        self.js(axe_js)
        result = self.d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
            "v => ({id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 3).map("
            "n => n.target.join(' '))}))), e => done([{id: 'axe-failed', impact: 'critical', "
            "help: String(e), nodes: []}]))")
        bad = [v for v in result if v["impact"] in ("serious", "critical")]
        for v in bad:
            failures.append(f"{name}: axe: {v['impact']} {v['id']}: {v['help']} at {v['nodes']}")
        return len(result), len(bad)


def css(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def find(node, pred):
    if pred(node):
        return node
    for c in node["children"]:
        f = find(c, pred)
        if f is not None:
            return f
    return None


def check_model_630(b, page, doc, failures):
    name = "630"
    sb3 = "/system/slot(3)/board(3)"
    b.open(page)
    # A click on SB3's label in the picture selects it in the tree.
    label = b.d.find_elements(By.CSS_SELECTOR, f'#picture [data-path="{css(sb3)}"] > text.label')
    if not label:
        failures.append(f"{name}: no label of SB3 in the picture")
        return
    label[0].click()
    got = b.selected_soon([sb3])
    if got != [sb3]:
        failures.append(f"{name}: clicking SB3 selected {got}")
    item = b.item(sb3)
    if not item or not item[0].is_displayed():
        failures.append(f"{name}: SB3's tree item is not shown after the click")
    if b.js("return location.hash") != fragment(sb3):
        failures.append(f"{name}: the address is {b.js('return location.hash')}, not {fragment(sb3)}")
    if "is-selected" not in (b.part(sb3)[0].get_attribute("class") or ""):
        failures.append(f"{name}: SB3 is not marked in the picture")

    # A DIMM reached from SB3 with the arrow keys, selected with Enter, is
    # marked in the picture.
    board = find(doc["tree"], lambda n: n["path"] == sb3)
    mc = next(c for c in board["children"] if c["name"].startswith("memory-controller"))
    dimm = mc["children"][0]["path"]
    b.item(sb3)[0].click()
    keys = b.d.switch_to.active_element
    keys.send_keys(Keys.ARROW_RIGHT)
    for target in (mc["path"], dimm):
        for _ in range(40):
            if b.focused()["path"] == target:
                break
            b.d.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
        if b.focused()["path"] != target:
            failures.append(f"{name}: the arrow keys do not reach {target}")
            return
        if target == mc["path"]:
            b.d.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    b.d.switch_to.active_element.send_keys(Keys.ENTER)
    got = b.selected_soon([dimm])
    if got != [dimm]:
        failures.append(f"{name}: Enter on {dimm} selected {got}")
    if not b.part(dimm) or "is-selected" not in (b.part(dimm)[0].get_attribute("class") or ""):
        failures.append(f"{name}: the DIMM selected in the tree is not marked in the picture")
    if "is-selected" in (b.part(sb3)[0].get_attribute("class") or ""):
        failures.append(f"{name}: SB3 is still marked after the DIMM was selected")

    # Back steps back through the selections: the DIMM, then SB3, then none.
    b.d.back()
    b.wait("return location.hash === arguments[0]", fragment(sb3))
    got = b.selected_soon([sb3])
    if got != [sb3]:
        failures.append(f"{name}: back from the DIMM selects {got}")
    b.d.back()
    b.wait("return location.hash === ''")
    got = b.selected_soon([])
    if got:
        failures.append(f"{name}: back to the first address leaves {got} selected")

    # Searching IB9 leaves IB9's board and its ancestors; Escape clears it.
    ib9 = "/system/slot(9)/board(9)"
    box = b.d.find_element(By.CSS_SELECTOR, 'input[type="search"]')
    box.send_keys("IB9")
    shown = b.shown_paths()
    if ib9 not in shown:
        failures.append(f"{name}: searching IB9 does not show {ib9}")
    stray = [p for p in shown if not (ib9.startswith(p + "/") or p == ib9 or p.startswith(ib9 + "/")
                                      or p == "/system")]
    if stray:
        failures.append(f"{name}: searching IB9 shows {stray[:5]}")
    count = b.js("return document.getElementById('count').textContent")
    if count != "1 node matches":
        failures.append(f"{name}: the count says {count!r}")
    if "is-found" not in (b.part(ib9)[0].get_attribute("class") or ""):
        failures.append(f"{name}: IB9 is not marked in the picture while searched")
    box.send_keys(Keys.ESCAPE)
    if box.get_attribute("value") != "" or "/system/slot(0)" not in b.shown_paths():
        failures.append(f"{name}: Escape does not clear the search")
    if "is-found" in (b.part(ib9)[0].get_attribute("class") or ""):
        failures.append(f"{name}: IB9 stays marked after the search is cleared")

    # A property value finds its node.
    cdrom = find(doc["tree"], lambda n: n["props"].get("model") == "QXAR DVD-RW")
    box.send_keys("qxar dvd-rw")
    if cdrom["path"] not in b.shown_paths():
        failures.append(f"{name}: searching a value does not show {cdrom['path']}")
    match = b.d.find_elements(By.CSS_SELECTOR, f'[data-path="{css(cdrom["path"])}"] > .row.match')
    if not match or not match[0].is_displayed():
        failures.append(f"{name}: the node whose value matches is not shown as a match")
    box.send_keys(Keys.ESCAPE)

    # An address with a path opens the page at that node; a click in the
    # picture and back return to it.
    b.open(page, fragment(dimm))
    got = b.selected_soon([dimm])
    if got != [dimm] or not b.item(dimm)[0].is_displayed():
        failures.append(f"{name}: {fragment(dimm)} opens the page at {got}")
    if b.js("return document.querySelector('#panel .path').textContent") != dimm:
        failures.append(f"{name}: the panel does not show {dimm}")
    b.d.find_element(By.CSS_SELECTOR, f'#picture [data-path="{css(sb3)}"] > text.label').click()
    got = b.selected_soon([sb3])
    if got != [sb3]:
        failures.append(f"{name}: the click after a link selected {got}")
    b.d.back()
    b.wait("return location.hash === arguments[0]", fragment(dimm))
    got = b.selected_soon([dimm])
    if got != [dimm]:
        failures.append(f"{name}: back to the link's address selects {got}")

    # Tab reaches a part of the picture, the search and the tree; the arrow
    # keys move among the parts and Enter selects one.
    b.open(page)
    b.d.find_element(By.TAG_NAME, "h1").click()
    reached = set()
    for _ in range(80):
        b.d.switch_to.active_element.send_keys(Keys.TAB)
        f = b.focused()
        if f["inPicture"] and f["path"]:
            reached.add("picture")
            first_part = f["path"]
        elif f["tag"] == "input" and f["id"] == "search":
            reached.add("search")
        elif f["role"] == "treeitem":
            reached.add("tree")
        if len(reached) == 3:
            break
    if reached != {"picture", "search", "tree"}:
        failures.append(f"{name}: Tab reaches only {sorted(reached)} of the picture, the search, the tree")
    if "picture" in reached:
        part = b.d.find_element(By.CSS_SELECTOR, f'#picture [data-path="{css(first_part)}"]')
        part.send_keys(Keys.ARROW_RIGHT)
        moved = b.focused()
        if not moved["inPicture"] or moved["path"] == first_part:
            failures.append(f"{name}: the arrow key does not move among the picture's parts")
        b.d.switch_to.active_element.send_keys(Keys.ENTER)
        got = b.selected_soon([moved["path"]])
        if got != [moved["path"]]:
            failures.append(f"{name}: Enter on the part {moved['path']} selects {got}")

    # Dark by preference; the print style keeps the picture and the tree.
    light = b.js("return getComputedStyle(document.body).backgroundColor")
    b.d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                        {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    dark = b.js("return getComputedStyle(document.body).backgroundColor")
    if light == dark:
        failures.append(f"{name}: the dark style looks as the light one ({light})")
    b.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print", "features": []})
    printed = b.js("return ['.search', '#picture', '#tree'].map(s => getComputedStyle("
                   "document.querySelector(s)).display)")
    if printed[0] != "none" or "none" in printed[1:]:
        failures.append(f"{name}: printed, the search, picture and tree show as {printed}")
    b.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "", "features": []})
    b.quiet(name, failures)


def check_hostile(b, page, failures):
    name = "hostile"
    b.open(page)
    text = b.js("return document.body.innerText")
    for t in HOSTILE_TEXTS[:3] + HOSTILE_TEXTS[4:]:
        if t not in text:
            failures.append(f"{name}: the text {t!r} is not shown")
    # The node named by a hostile text, found by searching part of it.
    box = b.d.find_element(By.CSS_SELECTOR, 'input[type="search"]')
    box.send_keys("onload=")
    if HOSTILE_TEXTS[3] not in b.js("return document.getElementById('tree').innerText"):
        failures.append(f"{name}: the node named {HOSTILE_TEXTS[3]!r} is not shown by the search")
    b.d.find_element(By.CSS_SELECTOR, '[role="tree"] .row.match').click()
    counts = b.js("return {script: document.scripts.length, img: document.images.length,"
                  " handlers: document.querySelectorAll('[onload],[onerror],[onmouseover]').length,"
                  " links: [...document.links].filter(a => !a.getAttribute('href').startsWith('#')).length}")
    if counts != {"script": 3, "img": 0, "handlers": 0, "links": 0}:
        failures.append(f"{name}: the domain's texts made elements: {counts}")
    b.quiet(name, failures)


def check_diff(b, page, failures):
    name = "diff"
    b.open(page)
    slot5 = "/system/slot(5)"
    item = b.item(slot5)
    if not item or item[0].get_attribute("data-change") != "remove":
        failures.append(f"{name}: {slot5} is not marked removed in the tree")
    elif item[0].find_element(By.CSS_SELECTOR, ".row").value_of_css_property("text-decoration-line") != "line-through":
        failures.append(f"{name}: {slot5} is not struck through")
    part = b.part(slot5 + "/board(5)")
    if not part or part[0].get_attribute("data-change") != "remove":
        failures.append(f"{name}: SB5 is not marked removed in the picture")
    if not b.part("/system") or b.part("/system")[0].get_attribute("data-change") != "change":
        failures.append(f"{name}: the chassis, whose total_memory changed, is not marked")
    entries = b.d.find_elements(By.CSS_SELECTOR, "#change-list li")
    removed = [e for e in entries if e.get_attribute("data-change") == "remove"]
    if not removed or removed[0].text != "- " + slot5:
        failures.append(f"{name}: the change list has no entry '- {slot5}'")
    else:
        removed[0].find_element(By.TAG_NAME, "a").click()
        b.wait("return location.hash === arguments[0]", fragment(slot5))
        got = b.selected_soon([slot5])
        if got != [slot5]:
            failures.append(f"{name}: following the entry of {slot5} selects {got}")
    b.item("/system")[0].find_element(By.CSS_SELECTOR, ".name").click()
    value = b.js("return [...document.querySelectorAll('#panel tr')].filter("
                 "r => r.querySelector('th').textContent === 'total_memory').map(r => r.innerText)")
    if not value or '"57344 MB" \u2192 "40960 MB"' not in value[0]:
        failures.append(f"{name}: the changed total_memory shows as {value}")
    b.quiet(name, failures)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--axe")
    ap.add_argument("cfgreader")
    ap.add_argument("out_dir")
    ap.add_argument("source_dir")
    a = ap.parse_args()
    os.makedirs(a.out_dir, exist_ok=True)
    chromium = os.environ.get("MV_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("skipped: chromium not found")
        return 77
    machines = os.path.join(a.source_dir, "machines")
    run = lambda *args: subprocess.run([a.cfgreader, *args], check=False, capture_output=True).stdout
    pages = {}
    for model in ("210", "420", "425", "630"):
        pages[model] = os.path.join(a.out_dir, f"tavo-kell-{model}.html")
        run("--machine", os.path.join(machines, f"tavo-kell-{model}.json"), "--html", "-o", pages[model])
    pages["hostile"] = os.path.join(a.out_dir, "hostile.html")
    run("--machine", os.path.join(a.source_dir, "tests", "machines", "hostile.json"), "--html",
        "-o", pages["hostile"])
    pages["diff"] = os.path.join(a.out_dir, "diff-630-without-sb5.html")
    run("--diff", os.path.join(machines, "tavo-kell-630.json"),
        os.path.join(machines, "tavo-kell-630-without-sb5.json"), "--html", "-o", pages["diff"])
    doc = json.loads(run("--machine", os.path.join(machines, "tavo-kell-630.json"), "--json"))

    failures = []
    with tempfile.TemporaryDirectory() as profile:
        b = Browser(chromium, a.driver, profile)
        try:
            if a.axe:
                axe_js = open(a.axe, encoding="utf-8").read()
                for name, page in pages.items():
                    b.open(page)
                    total, bad = b.axe(axe_js, name, failures)
                    print(f"{name}: axe: {total} violations, {bad} serious or critical")
            else:
                for name, page in pages.items():
                    b.open(page)
                    b.quiet(name, failures)
                    print(f"{name}: loaded quietly, {len(b.shown_paths())} tree items drawn")
                check_model_630(b, pages["630"], doc, failures)
                check_hostile(b, pages["hostile"], failures)
                check_diff(b, pages["diff"], failures)
        finally:
            b.quit()
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
