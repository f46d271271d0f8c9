#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The physical view in a real browser, on every shipped domain.

cfgreader --svg must be valid XML, the same bytes from run to run, with one
element per node that has a picture or a location key (drawn, or listed in
the legend), whose <title> is the node's path, and a legend swatch for every
colour a part is drawn in.  Headless Chromium then lays the picture out: every
board's label, type and condition are on screen, inside the board and clear
of its parts; no two parts overlap (the drawing never puts two parts at one
place: it marks the first "+N more" instead); every LED shows its colour.  A
copy of the domain whose first board has FAILED must give that board other
pixels, in the browser and in cfgreader --png, whose output is a valid PNG of
the drawing's size showing the same LEDs.  Exits 77 (a skip) when Chromium
cannot be found.

  check_svg.py CFGREADER OUT_DIR MACHINE..."""
import json, os, re, shutil, struct, subprocess, sys, tempfile, zlib
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def svg_id(path):
    out = "n"
    for b in path.encode():
        c = chr(b)
        out += c if (c.isascii() and c.isalnum()) or c in "-." else "_%02x" % b
    return out


def escaped(text):
    return "".join("\\" + c if c in "\\/@[#" else c for c in text)


def component(node, seen):
    """A node's part of its path, as --diff and --json write it."""
    props = node["props"]
    c = escaped(node["name"] if node["name"] is not None else "(null)")
    if "reg" in props:
        c += "@" + escaped(props["reg"])
    elif "instance" in props:
        c += "[" + escaped(props["instance"]) + "]"
    seen[c] = seen.get(c, 0) + 1
    return c if seen[c] == 1 else "%s#%d" % (c, seen[c])


def drawn_nodes(tree):
    """(path, node) of every node below the root with a picture of its own or
    a location key, in tree order."""
    found = []

    def walk(n, path):
        seen = {}
        for c in n["children"]:
            p = path + "/" + component(c, seen)
            image = c["props"].get("image_name")
            if image not in (None, "-", "") or "pdistr" in c["props"]:
                found.append((p, c))
            walk(c, p)

    walk(tree, "/" + component(tree, {}))
    return found


def read_png(path):
    """Width, height, bytes a pixel and rows of an 8-bit non-interlaced RGB(A)
    PNG; every chunk's CRC checked."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, kinds = 8, b"", []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "bad CRC in %r" % kind
        kinds.append(kind)
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and colour in (2, 6), "unexpected PNG kind"
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND", "chunks out of order"
    raw = zlib.decompress(idat)
    stride = w * bpp
    assert len(raw) == h * (stride + 1), "image data of the wrong size"
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


def colour_kind(rgb):
    r, g, b = rgb
    if max(rgb) < 90:
        return "led-off"
    if g > 150 and r < 100 and b < 100:
        return "led-green"
    if r > 200 and g > 150 and b < 100:
        return "led-yellow"
    return "other %r" % (rgb,)


def box_of(e):
    return tuple(map(int, e.attrib["data-box"].split()))


class Browser:
    def __init__(self, path):
        self.path = path

    def run(self, args, timeout=120):
        cmd = [self.path, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--hide-scrollbars", "--force-device-scale-factor=1"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        with tempfile.TemporaryDirectory() as profile:
            return subprocess.run(cmd + ["--user-data-dir=" + profile] + args, check=True,
                                  capture_output=True, timeout=timeout).stdout

    def screenshot(self, svg_file, png_file, w, h):
        self.run(["--screenshot=" + png_file, f"--window-size={w},{h}",
                  "file://" + os.path.abspath(svg_file)])
        return read_png(png_file)

    def layout(self, svg_file, html_file):
        """Where the browser puts every part and every word of a board."""
        svg = open(svg_file, encoding="utf-8").read()
        svg = svg[svg.index("<svg"):]
        page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><style>body{margin:0}</style>"
                "</head><body>" + svg + "<pre id='result'></pre><script>" + LAYOUT_SCRIPT +
                "</script></body></html>")
        open(html_file, "w", encoding="utf-8").write(page)
        dom = self.run(["--dump-dom", "file://" + os.path.abspath(html_file)]).decode()
        m = re.search(r"<pre id=\"result\">(.*?)</pre>", dom, re.S)
        if m is None:
            raise RuntimeError("the page gave no result")
        text = m.group(1).replace("&quot;", '"').replace("&lt;", "<").replace("&gt;", ">")
        return json.loads(text.replace("&amp;", "&"))


LAYOUT_SCRIPT = """
const svg = document.querySelector('svg').getBoundingClientRect();
const rect = e => { const b = e.getBoundingClientRect();
  return [b.left - svg.left, b.top - svg.top, b.right - svg.left, b.bottom - svg.top]; };
const parts = [...document.querySelectorAll('svg g[data-box]')].map(g => {
  const frame = g.querySelector(':scope > rect, :scope > circle');
  const up = g.parentElement.closest('g[data-box]');
  const words = [...g.querySelectorAll(':scope > text.label, :scope > text.type, :scope > text.badge')]
      .map(t => ({cls: t.getAttribute('class'), text: t.textContent, box: rect(t)}));
  return {id: g.id, cls: g.getAttribute('class'), box: rect(frame), up: up ? up.id : null, words};
});
document.getElementById('result').textContent = JSON.stringify(
  {width: svg.width, height: svg.height, parts});
"""


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def inside(inner, outer, slack=0.5):
    return (inner[0] >= outer[0] - slack and inner[1] >= outer[1] - slack and
            inner[2] <= outer[2] + slack and inner[3] <= outer[3] + slack)


def check_layout(name, lay, failures):
    parts = lay["parts"]
    by_id = {p["id"]: p for p in parts}

    def ancestors(p):
        out = set()
        while p["up"] is not None:
            out.add(p["up"])
            p = by_id[p["up"]]
        return out

    screen = (0, 0, lay["width"], lay["height"])
    boards = 0
    for p in parts:
        if not p["words"]:
            continue
        boards += 1
        children = [q for q in parts if q["up"] == p["id"]]
        if not any(w["cls"] == "label" and w["text"] for w in p["words"]):
            failures.append(f"{name}: {p['id']}: no label")
        for w in p["words"]:
            if not inside(w["box"], p["box"]) or not inside(w["box"], screen):
                failures.append(f"{name}: {p['id']}: {w['cls']} {w['text']!r} at {w['box']} "
                                f"outside the board {p['box']}")
            for q in children:
                if overlap(w["box"], q["box"]):
                    failures.append(f"{name}: {p['id']}: {w['cls']} {w['text']!r} under {q['id']}")
    lines = {p["id"]: ancestors(p) for p in parts}
    for i, a in enumerate(parts):
        for b in parts[i + 1:]:
            if a["id"] in lines[b["id"]] or b["id"] in lines[a["id"]]:
                continue
            if overlap(a["box"], b["box"]):
                failures.append(f"{name}: {a['id']} and {b['id']} overlap")
    return boards


def check_leds(name, what, root, picture, failures):
    pw, ph, bpp, rows = picture
    leds = 0
    for e in root.iter(SVG + "g"):
        cls = e.attrib.get("class", "")
        if not cls.startswith("led-") or "data-box" not in e.attrib:
            continue
        x, y, bw, bh = box_of(e)
        cx, cy = x + bw // 2, y + bh // 2
        if not (0 <= cx < pw and 0 <= cy < ph):
            failures.append(f"{name}: {what}: LED {e.attrib['id']} outside the picture")
            continue
        rgb = tuple(rows[cy][cx * bpp:cx * bpp + 3])
        if colour_kind(rgb) != cls:
            failures.append(f"{name}: {what}: LED {e.find(SVG + 'title').text} is {cls}, "
                            f"shows {colour_kind(rgb)} at {cx},{cy}")
        leds += 1
    return leds


def differs(a, b, box, hole=None):
    """Whether two pictures differ inside box, leaving out hole."""
    x, y, w, h = box
    _, _, abpp, arows = a
    _, _, bbpp, brows = b
    left_out = lambda r, c: hole is not None and (hole[0] <= c < hole[0] + hole[2] and
                                                  hole[1] <= r < hole[1] + hole[3])
    return any(arows[r][c * abpp:c * abpp + 3] != brows[r][c * bbpp:c * bbpp + 3]
               for r in range(y, y + h) for c in range(x, x + w) if not left_out(r, c))


def badge_of(board):
    """The box of a board's condition badge (its one rounded box)."""
    for e in board:
        if e.tag == SVG + "rect" and "rx" in e.attrib:
            return tuple(int(e.attrib[k]) for k in ("x", "y", "width", "height"))
    return None


def check_xml(name, root, doc, table, failures):
    by_id = {}
    for e in root.iter():
        if "id" in e.attrib:
            if e.attrib["id"] in by_id:
                failures.append(f"{name}: id {e.attrib['id']} twice")
            by_id[e.attrib["id"]] = e
    if svg_id("/" + doc["tree"]["name"]) not in by_id:
        failures.append(f"{name}: no chassis element")
    nodes = drawn_nodes(doc["tree"])
    for path, node in nodes:
        e = by_id.get(svg_id(path))
        if e is None:
            failures.append(f"{name}: {path} has no element")
            continue
        title = e.find(SVG + "title")
        if title is None or title.text != path:
            failures.append(f"{name}: {path}: title {title.text if title is not None else None}")
        image = node["props"].get("image_name")
        cls = e.attrib.get("class")
        own = image not in (None, "-", "")
        if cls != "legend-entry" and cls != image and (own or cls not in table["pictures"] and
                                                       cls != "no-picture"):
            failures.append(f"{name}: {path}: class {cls}, picture {image}")
        if node["name"].startswith("board(") and cls != "legend-entry":
            label = node["props"].get("label_name")
            if e.attrib.get("data-label") != label:
                failures.append(f"{name}: {path}: label {e.attrib.get('data-label')}, not {label}")
    # Every colour a part is drawn in has its swatch in the legend.
    legend = by_id.get("legend")
    swatches = {s.attrib.get("fill") for s in legend.iter() if s.tag in (SVG + "rect", SVG + "circle")}
    for e in root.iter(SVG + "g"):
        if "data-box" not in e.attrib:
            continue
        frame = next(c for c in e if c.tag in (SVG + "rect", SVG + "circle"))
        if frame.attrib.get("fill") not in swatches:
            failures.append(f"{name}: {e.attrib['id']}: colour {frame.attrib.get('fill')} "
                            "not in the legend")
    return len(nodes)


def failed_copy(machine, name):
    """The description with its first board's attachment point FAILED, and
    that board's label."""
    doc = json.load(open(machine))
    for ap in doc["attachment_points"]:
        if "::" not in ap["logical_id"] and ap.get("condition") == 1:
            ap["condition"] = 3
            return json.dumps(doc), ap["logical_id"].split(".")[-1]
    raise RuntimeError(f"{name}: no board in order")


def main():
    cfgreader, out_dir, *machines = sys.argv[1:]
    cfgreader = os.path.abspath(cfgreader)
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium not found: skipped")
        return 77
    browser = Browser(chromium)
    table = json.load(open(os.path.join(os.path.dirname(__file__), "..", "..", "cfgreader",
                                        "picture", "pictures.json")))
    failures = []
    for machine in machines:
        name = os.path.splitext(os.path.basename(machine))[0]
        run = lambda *args, **kw: subprocess.run([cfgreader, *args], check=True,
                                                 capture_output=True, **kw).stdout
        doc = json.loads(run("--machine", machine, "--json"))
        svg_file = os.path.join(out_dir, name + ".svg")
        run("--machine", machine, "--svg", "-o", svg_file)
        if open(svg_file, "rb").read() != run("--machine", machine, "--svg"):
            failures.append(f"{name}: the picture differs from run to run")
        root = ET.parse(svg_file).getroot()
        w, h = int(root.attrib["width"]), int(root.attrib["height"])
        nodes = check_xml(name, root, doc, table, failures)

        boards = check_layout(name, browser.layout(svg_file, os.path.join(out_dir, name + ".html")),
                              failures)
        shown = browser.screenshot(svg_file, os.path.join(out_dir, name + "-browser.png"), w, h)
        leds = check_leds(name, "browser", root, shown, failures)

        png_file = os.path.join(out_dir, name + ".png")
        run("--machine", machine, "--png", "-o", png_file)
        try:
            png = read_png(png_file)
        except (AssertionError, zlib.error, struct.error) as e:
            failures.append(f"{name}: --png: {e}")
            continue
        if png[:2] != (w, h):
            failures.append(f"{name}: --png is {png[0]} x {png[1]}, the drawing {w} x {h}")
        check_leds(name, "--png", root, png, failures)

        # The same domain with one board FAILED.
        text, label = failed_copy(machine, name)
        cwd = os.path.dirname(os.path.abspath(machine))
        bad_svg = os.path.join(out_dir, name + "-failed.svg")
        with open(bad_svg, "wb") as f:
            f.write(run("--machine", "-", "--svg", input=text.encode(), cwd=cwd))
        bad_root = ET.parse(bad_svg).getroot()
        board = [e for e in bad_root.iter(SVG + "g") if e.attrib.get("data-label") == label]
        if len(board) != 1 or board[0].attrib.get("data-condition") != "FAILED":
            failures.append(f"{name}: {label} is not drawn FAILED")
            continue
        box = box_of(board[0])
        bad_shown = browser.screenshot(bad_svg, os.path.join(out_dir, name + "-failed.png"), w, h)
        # Not only the word: the board shows it round its badge too.
        if not differs(shown, bad_shown, box, badge_of(board[0])):
            failures.append(f"{name}: browser: {label} FAILED looks as it does OK")
        bad_png_file = os.path.join(out_dir, name + "-failed-cfgreader.png")
        with open(bad_png_file, "wb") as f:
            f.write(run("--machine", "-", "--png", input=text.encode(), cwd=cwd))
        if not differs(png, read_png(bad_png_file), box, badge_of(board[0])):
            failures.append(f"{name}: --png: {label} FAILED looks as it does OK")
        print(f"{name}: {nodes} nodes, {boards} boards, {leds} LEDs checked")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
