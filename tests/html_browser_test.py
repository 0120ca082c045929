#!/usr/bin/env python3
"""The index page in a real browser: headless Chromium opens the page that --html wrote for
the sample, the fixture archives, archives with hostile and non-UTF-8 names, and a generated
set of 5,000 pictures, each folder moved after it was written. Checked: every image loaded
with its natural size equal to the picture's size, every card's text equal to --list --json,
no hostile name ran or loaded anything, the page of -j 8 equal to that of -j 1, the filter
box works (which also proves the script's hash in the page's policy). A screenshot of each
page is saved in RESULTS.

Usage: html_browser_test.py PROGRAM MAKE_FIXTURES RESULTS
Exit status 0 when all passed, 1 when any check failed, 77 (skipped) without Chromium."""

import base64
import hashlib
import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys

THUMB_BOX = 192  # the box a card shows its picture in

HARNESS = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>harness</title></head><body>
<iframe id="page" src="%s" width="1280" height="900"></iframe>
<pre id="result"></pre>
<script>
var frame = document.getElementById("page");
function text(card, cls) {
  var e = card.querySelector("." + cls);
  return e === null ? null : e.textContent;
}
function finish(doc) {
  var nav = frame.contentWindow.performance.getEntriesByType("navigation")[0];
  var out = {parsed_ms: nav.domContentLoadedEventEnd, loaded_ms: nav.loadEventStart,
             title: doc.title, harness_title: document.title, sections: [],
             stray_images: doc.querySelectorAll("img[src='x']").length,
             svg: doc.querySelectorAll("svg").length, pwned: window.pwned === 1};
  var sections = doc.querySelectorAll("section.archive"), styled = 0;
  for (var s = 0; s < sections.length; s++) {
    var cards = sections[s].querySelectorAll("li.card"), list = [];
    for (var i = 0; i < cards.length; i++) {
      var c = cards[i], img = c.querySelector("img");
      list.push({number: c.getAttribute("data-number"), name: text(c, "name"),
                 kind: text(c, "kind"), size: text(c, "size"), bits: text(c, "bits"),
                 offset: text(c, "offset"), used: text(c, "used"), room: text(c, "room"),
                 reason: text(c, "reason"), replaced: text(c, "replaced"),
                 img: img === null ? null : {
                   complete: img.complete, natural: [img.naturalWidth, img.naturalHeight],
                   shown: [+img.getAttribute("width"), +img.getAttribute("height")],
                   src: img.getAttribute("src"), loading: img.getAttribute("data-loading"),
                   up: img.classList.contains("up"),
                   // Style and layout of a card off the screen are computed on demand, one
                   // card at a time: a few are enough to see the rule applies.
                   rendering: styled++ < 20 ? getComputedStyle(img).imageRendering : null}});
    }
    out.sections.push({path: sections[s].querySelector("h2").textContent, cards: list});
  }
  var input = doc.querySelector("#filter input");
  out.filter_box = input !== null;
  if (input !== null) {
    input.value = FILTER;
    input.dispatchEvent(new Event("input"));
    out.filtered = doc.querySelectorAll("li.card:not([hidden])").length;
    input.value = "";
    input.dispatchEvent(new Event("input"));
    out.unfiltered = doc.querySelectorAll("li.card:not([hidden])").length;
  }
  document.getElementById("result").textContent = JSON.stringify(out);
}
frame.addEventListener("load", function () {
  var doc = frame.contentDocument, started = Date.now();
  var images = doc.querySelectorAll("img");
  // Lazy images load as they come near the view; here every one is wanted at once.
  for (var i = 0; i < images.length; i++) {
    images[i].setAttribute("data-loading", images[i].getAttribute("loading"));
    images[i].loading = "eager";
  }
  (function wait() {
    var pending = 0;
    for (var i = 0; i < images.length; i++) if (!images[i].complete) pending++;
    if (pending > 0 && Date.now() - started < 60000) setTimeout(wait, 50);
    else finish(doc);
  })();
});
</script></body></html>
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


def browser(exe, work, *args):
    # A profile of its own in the results, and shared memory in /tmp (/dev/shm is small in
    # containers).
    return run([exe, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-dev-shm-usage", "--user-data-dir=" + os.path.join(work, "profile"),
                "--allow-file-access-from-files", *args], timeout=300)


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
    check(img["loading"] == "lazy", "%s: not lazy" % where)


def open_page(exe, work, folder, filter_text):
    harness = os.path.join(work, "harness-%s.html" % os.path.basename(folder))
    page = os.path.relpath(os.path.join(folder, "index.html"), work)
    with open(harness, "w") as f:
        f.write(HARNESS.replace("FILTER", json.dumps(filter_text)) % page)
    r = browser(exe, work, "--virtual-time-budget=120000", "--dump-dom", "file://" + harness)
    m = re.search(r'<pre id="result">(.*?)</pre>', r.stdout.decode("utf-8", "replace"), re.S)
    if not check(m is not None and m.group(1) != "", "no result from %s: %s" %
                 (harness, r.stderr.decode("utf-8", "replace")[-2000:])):
        return None
    return json.loads(html.unescape(m.group(1)))


def check_page(name, seen, sections, filter_text):
    check(seen["title"].startswith("ar2bmp: "), "%s: title changed to %r" % (name, seen["title"]))
    check(seen["harness_title"] == "harness" and not seen["pwned"],
          "%s: a script of a name ran" % name)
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
        total += len(want["cards"])
    matching = sum(filter_text.lower() in c["name"].lower()
                   for s in sections for c in s["cards"])
    check(seen["filter_box"] and seen["filtered"] == matching and seen["unfiltered"] == total,
          "%s: the filter shows %s of %d (want %d)" % (name, seen.get("filtered"), total,
                                                       matching))


def check_policy(name, page):
    script = re.search(r"<script>(.*?)</script>", page, re.S).group(1)
    digest = base64.b64encode(hashlib.sha256(script.encode("utf-8")).digest()).decode()
    check("script-src 'sha256-%s'" % digest in page, "%s: the policy's hash is not the "
          "script's (sha256-%s)" % (name, digest))
    links = re.findall(r'(?:src|href)="([^"]*)"', page)
    check(all(re.fullmatch(r"[A-Za-z0-9._~%-]+|#archive-[0-9]+", link) for link in links),
          "%s: a link that is not a plain relative name: %r" %
          (name, [link for link in links if not re.fullmatch(r"[A-Za-z0-9._~%#-]+", link)][:3]))


def make_sets(make_fixtures, work):
    sample = os.path.join(work, "sample")
    os.makedirs(sample)
    check(run([make_fixtures, sample]).returncode == 0, "make_fixtures failed")
    kinds = open(os.path.join(sample, "KINDS.ARC"), "rb").read()
    for name in (b"<img src=x onerror=alert(1)>.ARC", b"<svg onload=top.pwned=1>.ARC",
                 "\u753b\u50cf.ARC".encode(), b"Q\xff&\"'%#?.ARC", b"a b.c.ARC"):
        with open(os.path.join(sample.encode(), name), "wb") as f:
            f.write(kinds)
    generated = os.path.join(work, "generated")
    os.makedirs(generated)
    for i in range(4):
        with open(os.path.join(generated, "GEN%d.ARC" % i), "wb") as f:
            f.write(sixteen_bit_archive(1250, i))
    return [("sample", sample, "KINDS0", ("bmp", "png")), ("generated", generated, "GEN10", ("bmp",))]


def main():
    program, make_fixtures, results = sys.argv[1:4]
    exe = chromium()
    if exe is None:
        print("skipped: chromium is not installed (Debian package chromium)")
        return 77
    work = os.path.abspath(results)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for set_name, data, filter_text, formats in make_sets(make_fixtures, work):
        for fmt in formats:
            name = "%s-%s" % (set_name, fmt)
            pages = []
            for jobs in ("1", "8"):
                out = os.path.join(work, "%s-j%s" % (name, jobs))
                r = run([program, "--html", "-f", fmt, "-j", jobs, "-o", out,
                         os.path.join(data, "*")])
                check(r.returncode == 0, "%s -j %s: status %d %r" % (name, jobs, r.returncode,
                                                                   r.stderr[-500:]))
                pages.append(open(os.path.join(out, "index.html"), "rb").read())
            check(pages[0] == pages[1], "%s: the page of -j 8 differs from -j 1" % name)
            check_policy(name, pages[0].decode("utf-8"))
            # The folder moved after it was written: the page must still find its pictures.
            moved = os.path.join(work, "moved", name)
            shutil.move(os.path.join(work, "%s-j1" % name), moved)
            seen = open_page(exe, work, moved, filter_text)
            if seen is not None:
                check_page(name, seen, listing(program, data, fmt), filter_text)
                # Headless Chromium loads lazy images at once: the load time is that of every
                # picture, which a browser with a window loads only as they come into view.
                print("%s: %d cards, %d bytes; parsed in %d ms, loaded with every picture in "
                      "%d ms" % (name, pages[0].count(b'<li class="card"'), len(pages[0]),
                                 seen["parsed_ms"], seen["loaded_ms"]))
            shot = os.path.join(work, name + ".png")
            browser(exe, work, "--screenshot=" + shot, "--window-size=1280,1800",
                    "--virtual-time-budget=10000", "file://" + os.path.join(moved, "index.html"))
            check(os.path.exists(shot), "%s: no screenshot" % name)
    for f in failures[:40]:
        print("FAIL: " + f)
    if len(failures) > 40:
        print("... and %d more" % (len(failures) - 40))
    print("html browser checks: %s; screenshots in %s" %
          ("all passed" if not failures else "%d failed" % len(failures), work))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
