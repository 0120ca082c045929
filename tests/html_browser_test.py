#!/usr/bin/env python3
"""The index page in a real browser: headless Chromium, driven by Selenium, opens the page that
--html wrote for the sample, the fixture archives, archives with hostile and non-UTF-8 names,
a generated set of 5,000 pictures and a set of large pictures, each folder moved after it was
written. The page makes its cards as they come into view, so the test scrolls through every
section and reads each card as it appears. Checked: every image loaded with its natural size
equal to the picture's size, every card's text equal to --list --json, no hostile name ran or
loaded anything, the page of -j 8 equal to that of -j 1, the filter box works (which also
proves the script's hash in the page's policy), every large picture shows its own colours on
the screen once in view. A page of 50,000 pictures is measured: first contentful paint,
pictures on the first screen, memory, the filter's answer; the figures are printed, not
asserted (the machine may be loaded). Screenshots are saved in RESULTS.

Usage: html_browser_test.py PROGRAM MAKE_FIXTURES RESULTS
Exit status 0 when all passed, 1 when any check failed, 77 (skipped) without Chromium,
chromedriver or Selenium."""

import base64
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

THUMB_BOX = 192  # the box a card shows its picture in
CHROMEDRIVER = "/usr/bin/chromedriver"

# Scrolls each chunk of cards into view in turn and reads its cards once they are made and
# their images have loaded (or failed): a card off the screen does not exist.
READ_CARDS = """
var done = arguments[arguments.length - 1];
function text(card, cls) {
  var e = card.querySelector("." + cls);
  return e === null ? null : e.textContent;
}
var out = {title: document.title, pwned: window.pwned === 1, sections: []};
var sections = document.querySelectorAll("section.archive"), styled = 0;
var chunks = [];
for (var s = 0; s < sections.length; s++) {
  out.sections.push({path: sections[s].querySelector("h2").textContent, cards: []});
  var list = sections[s].querySelectorAll("ul.cards");
  for (var k = 0; k < list.length; k++) chunks.push([s, list[k]]);
}
function read(s, chunk) {
  var cards = chunk.querySelectorAll("li.card"), row = 0;
  while (row < cards.length && cards[row].offsetTop === cards[0].offsetTop) row++;
  if (out.sections[s].row === undefined) out.sections[s].row = row;
  for (var i = 0; i < cards.length; i++) {
    var c = cards[i], img = c.querySelector("img"), info = c.querySelector(".info");
    out.sections[s].cards.push({number: c.getAttribute("data-number"), name: text(c, "name"),
      kind: text(c, "kind"), size: text(c, "size"), bits: text(c, "bits"),
      offset: text(c, "offset"), used: text(c, "used"), room: text(c, "room"),
      reason: text(c, "reason"), replaced: text(c, "replaced"),
      link: (c.querySelector("a.name") || {getAttribute: function () { return null; }})
              .getAttribute("href"),
      info_clipped: info.scrollWidth > info.clientWidth ||
                    getComputedStyle(info).textOverflow === "ellipsis",
      img: img === null ? null : {
        complete: img.complete, natural: [img.naturalWidth, img.naturalHeight],
        shown: [+img.getAttribute("width"), +img.getAttribute("height")],
        src: img.getAttribute("src"), loading: img.getAttribute("loading"),
        up: img.classList.contains("up"),
        rendering: styled++ < 20 ? getComputedStyle(img).imageRendering : null}});
  }
}
(function next(k) {
  if (k === chunks.length) {
    out.stray_images = document.querySelectorAll("img[src='x']").length;
    out.svg = document.querySelectorAll("svg").length;
    done(out);
    return;
  }
  var chunk = chunks[k][1], started = Date.now();
  chunk.scrollIntoView();
  (function wait() {
    var images = chunk.querySelectorAll("img"), pending = !chunk.filled;
    for (var i = 0; i < images.length; i++) if (!images[i].complete) pending = true;
    if (pending && Date.now() - started < 60000) return setTimeout(wait, 10);
    read(chunks[k][0], chunk);
    next(k + 1);
  })();
})(0);
"""

# Types into the filter box and answers when the cards in view are made: the time from the
# input to the frame that shows them, and what the box then shows.
FILTER = """
var done = arguments[arguments.length - 1], query = arguments[0];
var input = document.querySelector("#filter input");
window.scrollTo(0, 0);
var started = performance.now();
input.value = query;
input.dispatchEvent(new Event("input"));
(function wait() {
  var chunks = document.querySelectorAll("ul.cards"), ready = true;
  for (var i = 0; i < chunks.length; i++) {
    var r = chunks[i].getBoundingClientRect();
    if (r.bottom > 0 && r.top < innerHeight && r.height > 0 && !chunks[i].filled) ready = false;
  }
  if (!ready && performance.now() - started < 60000) return requestAnimationFrame(wait);
  var ms = performance.now() - started;
  done({ms: ms, count: document.querySelector("#filter span").textContent,
        first: Array.prototype.map.call(document.querySelectorAll("li.card"),
                                        function (c) { return c.getAttribute("data-name"); })
               .slice(0, 5)});
})();
"""

# The images wholly inside the window, and how many of them have loaded.
FIRST_SCREEN = """
var done = arguments[arguments.length - 1], started = Date.now();
(function wait() {
  var images = document.querySelectorAll("img"), seen = 0, loaded = 0;
  for (var i = 0; i < images.length; i++) {
    var r = images[i].getBoundingClientRect();
    if (r.bottom <= 0 || r.top >= innerHeight) continue;
    seen++;
    if (images[i].complete && images[i].naturalWidth > 0) loaded++;
  }
  if ((seen === 0 || loaded < seen) && Date.now() - started < 60000) return setTimeout(wait, 20);
  var paint = performance.getEntriesByName("first-contentful-paint")[0];
  var cards = document.querySelectorAll("li.card"), row = 0;
  while (row < cards.length && cards[row].offsetTop === cards[0].offsetTop) row++;
  done({seen: seen, row: row, loaded: loaded, ms: Date.now() - started,
        fcp: paint === undefined ? null : paint.startTime,
        heap: performance.memory ? performance.memory.usedJSHeapSize : null,
        elements: document.getElementsByTagName("*").length});
})();
"""

# Jumps through the page in twenty steps, each time until the cards in view are made.
SCROLL_THROUGH = """
var done = arguments[arguments.length - 1], step = 0, started = performance.now();
(function next() {
  if (step > 20) return done(performance.now() - started);
  window.scrollTo(0, step++ * (document.body.scrollHeight - innerHeight) / 20);
  (function wait() {
    var chunks = document.querySelectorAll("ul.cards"), ready = true;
    for (var i = 0; i < chunks.length; i++) {
      var r = chunks[i].getBoundingClientRect();
      if (r.bottom > 0 && r.top < innerHeight && r.height > 0 && !chunks[i].filled) ready = false;
    }
    if (!ready) return requestAnimationFrame(wait);
    next();
  })();
})();
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def start_browser(exe, work, width=1280, height=900):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = exe
    # A profile of its own in the results, and shared memory in /tmp (/dev/shm is small in
    # containers).
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-dev-shm-usage", "--allow-file-access-from-files",
                "--enable-precise-memory-info", "--window-size=%d,%d" % (width, height),
                "--user-data-dir=" + os.path.join(work, "profile-%d" % os.getpid())):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    driver.set_script_timeout(600)
    driver.set_page_load_timeout(300)
    return driver


def memory_kb(root_pid):
    """The proportional set size (shared pages divided among their sharers) of a process and
    all its descendants, in KiB, and the resident size of its largest renderer alone."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    total, renderer, todo = 0, 0, [root_pid]
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            rollup = open("/proc/%d/smaps_rollup" % pid).read()
            status = open("/proc/%d/status" % pid).read()
            cmdline = open("/proc/%d/cmdline" % pid, "rb").read()
        except OSError:
            continue
        m = re.search(r"^Pss:\s+(\d+) kB", rollup, re.M)
        total += int(m.group(1)) if m else 0
        m = re.search(r"VmRSS:\s+(\d+) kB", status)
        if m and b"--type=renderer" in cmdline:
            renderer = max(renderer, int(m.group(1)))
    return total, renderer


def sixteen_bit_archive(count, seed):
    """count 16-bit pictures of varied small sizes, one sector each."""
    out = bytearray()
    for i in range(count):
        w, h = 1 + (i * 7 + seed) % 40, 1 + (i * 5 + seed) % 24
        record = bytearray(b"\x10\x00" + bytes(14) + struct.pack("<HH", w, h))
        record += b"".join(struct.pack("<H", (x * 977 + i * 31 + seed) & 0x7FFF)
                           for x in range(w * h))
        record += bytes(-len(record) % 2048)
        out += record
    return bytes(out)


def stored_block(content, units=0, rows=0):
    data = struct.pack("<I", 12 + len(content))[:3] + bytes(5) + struct.pack("<HH", units, rows)
    data += content
    return data + bytes(-len(data) % 4)


def large_picture(width, height, colour, sixteen):
    """A compressed picture of one colour, its blocks stored: 16 colours at 4 bits (so that
    1920 x 959 fits the pixel buffer) or 256 at 8 bits."""
    palette = struct.pack("<H", colour) * (16 if sixteen else 256)
    units = width // 4 if sixteen else width // 2
    pixels = bytes(2 * units * height)
    record = b"\x90\x00" + bytes(2) + (b"\x08" if sixteen else b"\x00") + bytes(3) + \
        stored_block(palette) + stored_block(pixels, units, height)
    return record + bytes(-len(record) % 2048)


def listing(program, data, fmt):
    r = run([program, "--list", "--json", "-f", fmt, os.path.join(data, "*")])
    check(r.returncode == 0, "--list --json failed: %r" % r.stderr)
    sections = []
    for line in r.stdout.decode("utf-8").splitlines():
        o = json.loads(line)
        if not sections or sections[-1]["path"] != o["archive"]:
            sections.append({"path": o["archive"], "cards": []})
        sections[-1]["cards"].append(o)
    return sections


def thumb(w, h):
    longer = max(w, h)
    if longer <= THUMB_BOX:
        f = THUMB_BOX // longer
        return [w * f, h * f], f > 1
    return [max(1, (w * THUMB_BOX + longer // 2) // longer),
            max(1, (h * THUMB_BOX + longer // 2) // longer)], False


def compare_card(where, seen, want):
    check(seen["number"] == str(want["number"]), "%s: number %s" % (where, seen["number"]))
    check(seen["name"] == want["name"], "%s: name %r, listing %r" % (where, seen["name"],
                                                                    want["name"]))
    check(seen["kind"] == want["kind"], "%s: kind %r" % (where, seen["kind"]))
    check(seen["size"] == "%d \u00d7 %d" % (want["width"], want["height"]),
          "%s: size %r" % (where, seen["size"]))
    check(seen["bits"] == "%d bits" % want["bits"], "%s: bits %r" % (where, seen["bits"]))
    check(seen["offset"] == "%d (0x%X)" % (want["offset"], want["offset"]),
          "%s: offset %r" % (where, seen["offset"]))
    check(not seen["info_clipped"], "%s: the info line is cut" % where)
    for key in ("used", "room"):
        check(seen[key] == (str(want[key]) if key in want else None),
              "%s: %s %r, listing %r" % (where, key, seen[key], want.get(key)))
    if not want["written"]:
        check(seen["reason"] == "not written: " + want["reason"],
              "%s: reason %r" % (where, seen["reason"]))
        check(seen["img"] is None, "%s: an image for a picture not written" % where)
        return
    if seen["replaced"] is not None:
        check(seen["img"] is None, "%s: an image of a replaced file" % where)
        return
    link = seen["link"]
    check(link is not None and re.fullmatch(r"[A-Za-z0-9._~%-]+", link),
          "%s: a link that is not a plain relative name: %r" % (where, link))
    img = seen["img"]
    if want["width"] == 0 or want["height"] == 0:
        check(img is None, "%s: an image for an empty picture" % where)
        return
    if not check(img is not None, "%s: no image" % where):
        return
    check(img["complete"] and img["natural"] == [want["width"], want["height"]],
          "%s: image %s loaded %s, natural size %s" % (where, img["src"], img["complete"],
                                                      img["natural"]))
    shown, up = thumb(want["width"], want["height"])
    check(img["shown"] == shown and img["up"] == up,
          "%s: shown at %s (up: %s)" % (where, img["shown"], img["up"]))
    check(not up or img["rendering"] in ("pixelated", None), "%s: scaled up but smoothed" % where)
    # Made when in view, so asked for at once: nothing waits for a lazy load.
    check(img["loading"] is None, "%s: loading=%s" % (where, img["loading"]))


def check_page(name, seen, sections, filtered):
    check(seen["title"].startswith("ar2bmp: ") and not seen["pwned"],
          "%s: title %r, a script of a name ran: %s" % (name, seen["title"], seen["pwned"]))
    check(seen["stray_images"] == 0 and seen["svg"] == 0,
          "%s: markup of a name became elements" % name)
    if not check(len(seen["sections"]) == len(sections),
                 "%s: %d sections, listing %d" % (name, len(seen["sections"]), len(sections))):
        return
    total = 0
    for s, (got, want) in enumerate(zip(seen["sections"], sections)):
        check(got["path"] == want["path"], "%s: section %d is %r, listing %r" %
              (name, s, got["path"], want["path"]))
        if check(len(got["cards"]) == len(want["cards"]), "%s: %s has %d cards, listing %d" %
                 (name, want["path"], len(got["cards"]), len(want["cards"]))):
            for c, (card, entry) in enumerate(zip(got["cards"], want["cards"])):
                compare_card("%s: %s card %d" % (name, want["path"], c), card, entry)
        # 1280 pixels less the margins and the scroll bar hold five cards of 210 and gaps.
        check(got.get("row", 0) == min(5, len(want["cards"])), "%s: %s has %s cards in its "
              "first row" % (name, want["path"], got.get("row")))
        total += len(want["cards"])
    query, answer = filtered
    matching = sum(query.lower() in c["name"].lower() for s in sections for c in s["cards"])
    check(answer["count"] == "%d of %d shown" % (matching, total) and
          all(query.lower() in n.lower() for n in answer["first"]),
          "%s: the filter %r shows %r (want %d of %d)" % (name, query, answer, matching, total))


def check_policy(name, page):
    scripts = re.findall(r"<script>(.*?)</script>", page, re.S)
    if not check(len(scripts) == 1, "%s: %d inline scripts" % (name, len(scripts))):
        return
    digest = base64.b64encode(hashlib.sha256(scripts[0].encode("utf-8")).digest()).decode()
    check("script-src 'sha256-%s'" % digest in page, "%s: the policy's hash is not the "
          "script's (sha256-%s)" % (name, digest))
    links = re.findall(r'(?:src|href)="([^"]*)"', page)
    check(all(re.fullmatch(r"#archive-[0-9]+", link) for link in links),
          "%s: a link in the markup that is not a section's: %r" % (name, links[:3]))


def large_colours(large):
    """The colour each large picture's PNG holds, by its name (the small ones have many)."""
    from PIL import Image
    out = {}
    for name in os.listdir(large):
        if name.endswith(".PNG"):
            with Image.open(os.path.join(large, name)) as im:
                if im.width >= 640:
                    out[name] = im.convert("RGB").getpixel((0, 0))
    return out


def check_large_on_screen(driver, name, colours, work):
    """Each large picture scrolled into view: the screen shows its colour in its box."""
    from PIL import Image
    from selenium.webdriver.common.by import By
    check(len(colours) == 3, "%s: %d large pictures" % (name, len(colours)))
    for picture, colour in sorted(colours.items()):
        driver.execute_async_script(FILTER, picture)
        images = driver.find_elements(By.CSS_SELECTOR, "li.card img")
        if not check(len(images) == 1, "%s: %d images for %s" % (name, len(images), picture)):
            continue
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", images[0])
        shot = images[0].screenshot_as_png
        with open(os.path.join(work, "%s-%s.png" % (name, picture)), "wb") as f:
            f.write(shot)
        with Image.open(io.BytesIO(shot)) as im:
            im = im.convert("RGB")
            centre = im.getpixel((im.width // 2, im.height // 2))
        check(max(abs(a - b) for a, b in zip(centre, colour)) <= 8,
              "%s: %s shows %s on the screen, the picture is %s" % (name, picture, centre, colour))
    driver.execute_async_script(FILTER, "")


def generated_set(work, name, base, archives, pictures):
    """A folder of archives of small 16-bit pictures, named base followed by three digits."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    for i in range(archives):
        with open(os.path.join(folder, "%s%03d.ARC" % (base, i)), "wb") as f:
            f.write(sixteen_bit_archive(pictures, i))
    return folder


def make_sets(make_fixtures, work):
    sample = os.path.join(work, "sample")
    os.makedirs(sample)
    check(run([make_fixtures, sample]).returncode == 0, "make_fixtures failed")
    kinds = open(os.path.join(sample, "KINDS.ARC"), "rb").read()
    for name in (b"<img src=x onerror=alert(1)>.ARC", b"<svg onload=top.pwned=1>.ARC",
                 "\u753b\u50cf.ARC".encode(), b"Q\xff&\"'%#?.ARC", b"a b.c.ARC",
                 b"<!--<script>top.pwned=1;.ARC"):
        with open(os.path.join(sample.encode(), name), "wb") as f:
            f.write(kinds)
    generated = generated_set(work, "generated", "GEN", 4, 1250)
    # Large pictures, one colour each, among small ones: the kind that stayed a blank box.
    large = os.path.join(work, "large")
    os.makedirs(large)
    for i, (w, h, colour, sixteen) in enumerate(((1920, 959, 0x03E0, True),
                                                 (1280, 720, 0x7C1F, False),
                                                 (640, 480, 0x001F, False))):
        with open(os.path.join(large, "BIG%d.ARC" % i), "wb") as f:
            f.write(sixteen_bit_archive(30, i) + large_picture(w, h, colour, sixteen) +
                    sixteen_bit_archive(30, i + 7))
    return [("sample", sample, "KINDS0", ("bmp", "png")),
            ("generated", generated, "GEN0010", ("bmp",)),
            ("large", large, "BIG1", ("png",))]


def measure_many(program, exe, work):
    """A page of 50,000 pictures (500 archives of 100): figures printed, only sanity asserted."""
    data = generated_set(work, "many", "M", 500, 100)
    out = os.path.join(work, "many-out")
    r = run([program, "--html", "-o", out, os.path.join(data, "*")])
    check(r.returncode == 0, "many: status %d %r" % (r.returncode, r.stderr[-500:]))
    page = os.path.join(out, "index.html")
    driver = start_browser(exe, work)
    try:
        driver.get("file://" + page)
        first = driver.execute_async_script(FIRST_SCREEN)
        total_kb, renderer_kb = memory_kb(driver.service.process.pid)
        load_ms = driver.execute_script(
            "return performance.getEntriesByType('navigation')[0].loadEventEnd")
        driver.execute_async_script(SCROLL_THROUGH)
        scrolled_kb = memory_kb(driver.service.process.pid)[1]
        answers = [driver.execute_async_script(FILTER, q) for q in ("M499", "63.BMP", "")]
        driver.save_screenshot(os.path.join(work, "many.png"))
    finally:
        driver.quit()
    check(first["seen"] > 0 and first["loaded"] == first["seen"],
          "many: %d of %d pictures on the first screen loaded" % (first["loaded"], first["seen"]))
    # 1280 pixels less the margins and the scroll bar hold five cards of 210 and their gaps.
    check(first["row"] == 5, "many: %d cards in the first row" % first["row"])
    check(answers[0]["count"] == "100 of 50000 shown" and answers[1]["count"] ==
          "500 of 50000 shown" and answers[2]["count"] == "",
          "many: the filter shows %r" % [a["count"] for a in answers])
    print("many: 50,000 cards, %d bytes; first contentful paint %s ms, %d of %d pictures on "
          "the first screen loaded %d ms after load, loaded in %d ms; %d elements; JS heap "
          "%.1f MB; %.0f MB in all Chromium processes (proportional set size), %.0f MB "
          "resident in the page's renderer (%.0f MB after jumping through the page); filter "
          "answered in %s ms" %
          (os.path.getsize(page), first["fcp"] and round(first["fcp"]), first["loaded"],
           first["seen"], first["ms"], load_ms, first["elements"], (first["heap"] or 0) / 1e6,
           total_kb / 1024, renderer_kb / 1024, scrolled_kb / 1024,
           " / ".join("%.0f" % a["ms"] for a in answers)))


def main():
    program, make_fixtures, results = sys.argv[1:4]
    exe = chromium()
    if exe is None:
        print("skipped: chromium is not installed (Debian package chromium)")
        return 77
    if not os.path.exists(CHROMEDRIVER):
        print("skipped: %s is missing (Debian package chromium-driver)" % CHROMEDRIVER)
        return 77
    try:
        import selenium  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as e:
        print("skipped: %s (Debian packages python3-selenium, python3-pil)" % e)
        return 77
    work = os.path.abspath(results)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    driver = start_browser(exe, work)
    try:
        for set_name, data, filter_text, formats in make_sets(make_fixtures, work):
            for fmt in formats:
                name = "%s-%s" % (set_name, fmt)
                pages = []
                for jobs in ("1", "8"):
                    out = os.path.join(work, "%s-j%s" % (name, jobs))
                    r = run([program, "--html", "-f", fmt, "-j", jobs, "-o", out,
                             os.path.join(data, "*")])
                    check(r.returncode == 0, "%s -j %s: status %d %r" %
                          (name, jobs, r.returncode, r.stderr[-500:]))
                    pages.append(open(os.path.join(out, "index.html"), "rb").read())
                check(pages[0] == pages[1], "%s: the page of -j 8 differs from -j 1" % name)
                check_policy(name, pages[0].decode("utf-8"))
                # The folder moved after it was written: the page must still find its pictures.
                moved = os.path.join(work, "moved", name)
                shutil.move(os.path.join(work, "%s-j1" % name), moved)
                started = time.monotonic()
                driver.get("file://" + os.path.join(moved, "index.html"))
                driver.save_screenshot(os.path.join(work, name + ".png"))
                seen = driver.execute_async_script(READ_CARDS)
                read_s = time.monotonic() - started
                filtered = driver.execute_async_script(FILTER, filter_text)
                driver.execute_async_script(FILTER, "")
                check_page(name, seen, listing(program, data, fmt), (filter_text, filtered))
                if set_name == "large":
                    check_large_on_screen(driver, name, large_colours(moved), work)
                print("%s: %d cards, %d bytes; every card made and read, scrolled through, in "
                      "%.1f s; filter answered in %.0f ms" %
                      (name, sum(len(s["cards"]) for s in seen["sections"]), len(pages[0]),
                       read_s, filtered["ms"]))
    finally:
        driver.quit()
    measure_many(program, exe, work)
    for f in failures[:40]:
        print("FAIL: " + f)
    if len(failures) > 40:
        print("... and %d more" % (len(failures) - 40))
    print("html browser checks: %s; screenshots in %s" %
          ("all passed" if not failures else "%d failed" % len(failures), work))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
