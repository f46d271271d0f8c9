#!/usr/bin/env python3
"""The physical view in a real browser: for each domain, cfgreader --svg must
be valid XML with one element per node that has a picture or a location key,
byte-identical from run to run, and headless Chromium must show every LED in
its colour at its place.  Exits 77 (a skip) when Chromium cannot be found."""
import json, os, shutil, struct, subprocess, sys, tempfile, zlib
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def svg_id(path):
    out = "n"
    for b in path.encode():
        c = chr(b)
        out += c if (c.isascii() and c.isalnum()) or c in "-." else "_%02x" % b
    return out


def pictured_nodes(tree):
    """(path, picture or None) of every node below the root with a picture of
    its own or a location key, in tree order."""
    found = []

    def walk(n, path):
        for c in n["children"]:
            p = path + "/" + (c["name"] or "(null)")
            props = c["props"]
            image = props.get("image_name")
            own = image not in (None, "-", "")
            if own or "pdistr" in props:
                found.append((p, image if own else None))
            walk(c, p)

    walk(tree, "/" + tree["name"])
    return found


def read_png(path):
    """Width, height and rows of RGB(A) bytes of an 8-bit non-interlaced PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and colour in (2, 6), "unexpected PNG kind"
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = w * bpp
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


def main():
    cfgreader, out_dir, *machines = sys.argv[1:]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium not found: skipped")
        return 77
    failures = []
    for machine in machines:
        name = os.path.splitext(os.path.basename(machine))[0]
        doc = json.loads(subprocess.run([cfgreader, "--machine", machine, "--json"], check=True,
                                        capture_output=True).stdout)
        svg_file = os.path.join(out_dir, name + ".svg")
        subprocess.run([cfgreader, "--machine", machine, "--svg", "-o", svg_file], check=True,
                       capture_output=True)
        again = subprocess.run([cfgreader, "--machine", machine, "--svg"], check=True,
                               capture_output=True).stdout
        if open(svg_file, "rb").read() != again:
            failures.append(f"{name}: the picture differs from run to run")

        root = ET.parse(svg_file).getroot()
        by_id = {}
        for e in root.iter():
            if "id" in e.attrib:
                if e.attrib["id"] in by_id:
                    failures.append(f"{name}: id {e.attrib['id']} twice")
                by_id[e.attrib["id"]] = e
        if svg_id("/" + doc["tree"]["name"]) not in by_id:
            failures.append(f"{name}: no chassis element")
        seen = {}
        nodes = pictured_nodes(doc["tree"])
        for path, image in nodes:
            k = seen[path] = seen.get(path, 0) + 1
            ident = svg_id(path) + ("" if k == 1 else "~%d" % k)
            e = by_id.get(ident)
            if e is None:
                failures.append(f"{name}: {path} has no element")
                continue
            title = e.find(SVG + "title")
            if title is None or title.text != path:
                failures.append(f"{name}: {path}: title is not the path")
            cls = e.attrib.get("class")
            if cls != "legend-entry" and cls != (image or "no-picture"):
                failures.append(f"{name}: {path}: class {cls}, picture {image}")

        png = os.path.join(out_dir, name + ".png")
        w, h = int(root.attrib["width"]), int(root.attrib["height"])
        cmd = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", "--force-device-scale-factor=1",
               "--screenshot=" + png, f"--window-size={w},{h}"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")
        with tempfile.TemporaryDirectory() as profile:
            subprocess.run(cmd + ["--user-data-dir=" + profile,
                                  "file://" + os.path.abspath(svg_file)],
                           check=True, capture_output=True, timeout=120)
        pw, ph, bpp, rows = read_png(png)
        leds = 0
        for e in root.iter(SVG + "g"):
            cls = e.attrib.get("class", "")
            if not cls.startswith("led-"):
                continue
            x, y, bw, bh = map(int, e.attrib["data-box"].split())
            cx, cy = x + bw // 2, y + bh // 2
            if not (0 <= cx < pw and 0 <= cy < ph):
                failures.append(f"{name}: LED {e.attrib['id']} outside the render")
                continue
            rgb = tuple(rows[cy][cx * bpp:cx * bpp + 3])
            if colour_kind(rgb) != cls:
                failures.append(f"{name}: LED {e.find(SVG + 'title').text} is {cls}, "
                                f"shows {colour_kind(rgb)} at {cx},{cy}")
            leds += 1
        print(f"{name}: {len(nodes)} nodes, {leds} LEDs checked")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
