#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The speed of the page of cfgreader --html, as headless Chromium shows it,
read through Selenium from the marks the page's script sets itself
(performance.mark: "page-drawn" when the script has built the page,
"page-shown" after the next frame; performance.measure "search" around a
search), each the median of RUNS loads.

Figures: the Tavo Kell 630's page against the picture and the --json
document it holds (goal: at most those and 100 KB more); the time from the
start of the load until the 630's page is drawn (goal: 200 ms), and until a
page of a domain of 100,000 siblings under one bus is drawn (goal: 1 s); a
search over that domain (goal: 300 ms), for a text every sibling holds and
for one a single node holds.  The reference, taken in the same run: the
630's --svg picture alone opened in the browser, until its load event.

  page_timing.py CFGREADER GEN_DOMAIN CHROMEDRIVER [RUNS]"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


def browser(chromium, driver, profile):
    o = Options()
    o.binary_location = chromium
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--window-size=1400,1000", "--user-data-dir=" + profile]:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(driver), options=o)


def mark(d, name):
    return d.execute_script("const m = performance.getEntriesByName(arguments[0]);"
                            "return m.length ? m[m.length - 1].startTime : null", name)


def load(d, page, marks=("page-drawn", "page-shown")):
    d.get("about:blank")
    d.get("file://" + os.path.abspath(page))
    WebDriverWait(d, 60).until(lambda d: all(mark(d, m) is not None for m in marks))
    return [mark(d, m) for m in marks]


def search(d, text):
    d.execute_script("const box = document.getElementById('search'); box.value = arguments[0];"
                     "box.dispatchEvent(new Event('input'));", text)
    return d.execute_script("const m = performance.getEntriesByName('search', 'measure');"
                            "return [m[m.length - 1].duration, document.getElementById('count').textContent]")


def main():
    cfgreader, gen, driver = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    chromium = os.environ.get("MV_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium not found")
        return 1
    here = os.path.dirname(os.path.abspath(__file__))
    m630 = os.path.join(here, "..", "machines", "tavo-kell-630.json")
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for name, args in (("630.html", ["--machine", m630, "--html"]),
                           ("630.svg", ["--machine", m630, "--svg"]),
                           ("630.json", ["--machine", m630, "--json"])):
            files[name] = os.path.join(tmp, name)
            subprocess.run([cfgreader, *args, "-o", files[name]], check=True)
        big = os.path.join(tmp, "siblings.json")
        subprocess.run([sys.executable, gen, "siblings", "100000", big], check=True)
        files["big.html"] = os.path.join(tmp, "big.html")
        subprocess.run([cfgreader, "--machine", big, "--html", "-o", files["big.html"]], check=True,
                       stderr=subprocess.DEVNULL)
        size = {k: os.path.getsize(v) for k, v in files.items()}
        over = size["630.html"] - size["630.svg"] - size["630.json"]
        print(f"630 page: {size['630.html']} bytes = picture {size['630.svg']} + document "
              f"{size['630.json']} + {over} (goal: at most 102400 more)")
        print(f"100,000 siblings: page {size['big.html'] / 1e6:.1f} MB")

        with tempfile.TemporaryDirectory() as profile:
            d = browser(chromium, driver, profile)
            try:
                svg_load, small, large, every, one = [], [], [], [], []
                for _ in range(runs):
                    d.get("about:blank")
                    d.get("file://" + files["630.svg"])
                    WebDriverWait(d, 30).until(lambda d: d.execute_script(
                        "const n = performance.getEntriesByType('navigation')[0];"
                        "return n && n.loadEventEnd > 0"))
                    svg_load.append(d.execute_script(
                        "return performance.getEntriesByType('navigation')[0].loadEventEnd"))
                    small.append(load(d, files["630.html"]))
                for _ in range(runs):
                    large.append(load(d, files["big.html"]))
                    every.append(search(d, "n("))
                    one.append(search(d, "99999,0"))
            finally:
                d.quit()
    med = lambda xs: statistics.median(xs)
    rng = lambda xs: f"{min(xs):.0f}-{max(xs):.0f}"
    ref = med(svg_load)
    drawn630 = [s[0] for s in small]
    shown630 = [s[1] for s in small]
    print(f"reference: the 630's picture alone loaded in {ref:.0f} ms ({rng(svg_load)})")
    print(f"630 page drawn {med(drawn630):.0f} ms ({rng(drawn630)}), shown {med(shown630):.0f} ms "
          f"({rng(shown630)}); {med(drawn630) / ref:.2f}x the picture alone (goal: drawn within 200 ms)")
    drawn = [s[0] for s in large]
    shown = [s[1] for s in large]
    print(f"100,000 siblings drawn {med(drawn):.0f} ms ({rng(drawn)}), shown {med(shown):.0f} ms "
          f"({rng(shown)}) (goal: within 1000 ms)")
    print(f"search 'n(' ({every[0][1]}): {med([h[0] for h in every]):.0f} ms "
          f"({rng([h[0] for h in every])}) (goal: within 300 ms)")
    print(f"search '99999,0' ({one[0][1]}): {med([o[0] for o in one]):.0f} ms "
          f"({rng([o[0] for o in one])}) (goal: within 300 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
