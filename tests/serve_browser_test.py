#!/usr/bin/env python3
"""The studio as a person uses it: ar2bmp --serve on an archive the fixtures make, its page in
headless Chromium driven by Selenium. A picture edited with ImageMagick is given to a card
through its file chooser, the verdict is read on the card, a file dropped on another card as
the browser delivers a drop goes in unchanged (and one beside the cards is kept from the
browser, which would open the file in the page's place), a file
with a colour the palette lacks is refused and then taken with the colour-mapping switch, that
edit is undone, the side-by-side view is opened and closed from the keyboard, a save while
another --put holds the lock is refused on the page with the edit still pending, the archive
is saved from its button, and the program reads the archive back: the edit is in it and every
other byte is where it was (the archive equals the one --put writes for the same file). The
page is then stopped from its button. Archives named as markup show their names as text and
run nothing. Screenshots of the page with verdicts are left in WORK.

Usage: serve_browser_test.py PROGRAM MAKE_FIXTURES WORK
Exit status 0 when all passed, 1 when any check failed, 77 (skipped) without Chromium,
chromedriver, Selenium, Pillow or ImageMagick."""

import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

from serve_fixtures import fresh_archives

CHROMEDRIVER = "/usr/bin/chromedriver"
CONVERT = "/usr/bin/convert"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)
    return condition


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def browser(work):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-dev-shm-usage", "--window-size=1280,900",
                "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    driver.set_script_timeout(120)
    driver.set_page_load_timeout(120)
    return driver


def wait_for(what, test, timeout=60):
    """Polls test() until it gives something true; the page answers within moments, the bound
    is for a machine under load."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    check(False, "waited in vain for " + what)
    return None


def hostile_names(program, archive, work):
    """Archives whose names are markup: the index the page carries stays data, every path and
    card name shows as its text, and nothing of the names runs."""
    from selenium.webdriver.common.by import By
    folder = os.path.join(work.encode(), b"hostile")
    os.makedirs(folder)
    names = [b"<!--<script>top.pwned=1;.ARC", b"<img src=x onerror=top.pwned=1>.ARC",
             b'\\"<b>&amp;\\u003C.ARC']
    paths = [os.path.join(folder, n) for n in names]
    for p in paths:
        shutil.copy(archive.encode(), p)
    studio = subprocess.Popen([program, "--serve", *paths], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    address = studio.stdout.readline().decode().strip()
    driver = browser(os.path.join(work, "hostile-browser"))
    try:
        driver.get(address)
        wait_for("the hostile cards", lambda: "drop a BMP or PNG file" in
                 driver.find_element(By.ID, "status").text)
        shown = driver.execute_script(
            "return [top.pwned, Array.prototype.map.call(document.querySelectorAll("
            "'section.archive'), function (s) { return [s.querySelector('h2').textContent, "
            "s.querySelectorAll('li.card').length, s.querySelector('li.card .name')"
            ".textContent]; })];")
        token = address.rsplit("=", 1)[1]
        with urllib.request.urlopen(address.split("/?")[0] + "/api/archives?token=" + token) as r:
            listing = json.load(r)
        want = [[ar["path"], len(ar["pictures"]), ar["pictures"][0]["name"]] for ar in listing]
        check([ar["path"].encode() for ar in listing] == paths, "the listing's paths")
        check(shown == [None, want], "the hostile names: %r, not %r" % (shown, want))
    finally:
        driver.quit()
        studio.terminate()
        studio.wait()


def main():
    program, make_fixtures, work = sys.argv[1:4]
    missing = [what for what, there in (
        ("chromium (Debian package chromium)", shutil.which("chromium") or
         shutil.which("chromium-browser")),
        ("chromedriver (Debian package chromium-driver)", os.path.exists(CHROMEDRIVER)),
        ("ImageMagick (Debian package imagemagick)", os.path.exists(CONVERT))) if not there]
    try:
        import selenium  # noqa: F401
        from PIL import Image
    except ImportError as e:
        missing.append("%s (Debian packages python3-selenium, python3-pil)" % e)
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    work, (archive,) = fresh_archives(make_fixtures, work, ["SAMPLE.ARC"])
    original = open(archive, "rb").read()

    studio = subprocess.Popen([program, "--serve", archive], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    address = studio.stdout.readline().decode().strip()
    token = address.rsplit("=", 1)[1]

    def stored(n, name):
        url = address.split("/?")[0] + "/api/archives/0/pictures/%d.png?token=%s" % (n, token)
        path = os.path.join(work, name)
        with urllib.request.urlopen(url) as r, open(path, "wb") as f:
            f.write(r.read())
        return path

    # Real edits by a real editor: a green pixel in the 16-bit picture of red and blue; white,
    # which the palette picture's palette lacks, in the other.
    edit3 = os.path.join(work, "edit3.png")
    run([CONVERT, stored(3, "stored3.png"), "-fill", "#00ff00", "-draw", "point 3,3",
         "PNG24:" + edit3])
    edit2 = os.path.join(work, "edit2.png")
    run([CONVERT, stored(2, "stored2.png"), "-fill", "#ffffff", "-draw", "point 0,0",
         "PNG24:" + edit2])

    driver = browser(work)
    try:
        driver.get(address)
        wait_for("the cards", lambda: "drop a BMP or PNG file" in
                 driver.find_element(By.ID, "status").text)

        def card(n):
            return driver.find_element(By.CSS_SELECTOR, "#archive-1 li.card[data-number='%d']" % n)

        # Read in one script: a card is made anew whenever its state changes.
        def verdict(n):
            return driver.execute_script(
                "var c = document.querySelector(\"#archive-1 li.card[data-number='\" + "
                "arguments[0] + \"']\"), v = c && c.querySelector('.verdict');"
                "return v ? v.firstChild.textContent : '';", n)

        def marked(n):
            return driver.execute_script(
                "return document.querySelector(\"#archive-1 li.card[data-number='\" + "
                "arguments[0] + \"']\").classList.contains('pending');", n)

        def pending_count():
            return driver.find_element(By.CSS_SELECTOR, "#archive-1 .pending-count").text

        check(pending_count() == "nothing pending", "at the start: %r" % pending_count())
        # A file given through the card's chooser, as a drop gives it.
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", card(3))
        card(3).find_element(By.CSS_SELECTOR, "input[type=file]").send_keys(edit3)
        text = wait_for("the verdict on picture 3", lambda: verdict(3))
        check(text.startswith("pending, goes in (overwritten): needs 80 bytes, its place has 80"),
              "picture 3's verdict: %r" % text)
        check(marked(3), "picture 3 not marked pending")
        side_by_side = driver.execute_script(
            "return Array.from(document.querySelectorAll(\"#archive-1 li.card[data-number='3'] "
            ".box img\")).map(function (i) { return [i.alt, getComputedStyle(i).imageRendering,"
            " i.width]; });")
        check(side_by_side == [["stored", "pixelated", 90], ["pending", "pixelated", 90]],
              "picture 3's card, side by side: %r" % side_by_side)
        caption = card(3).find_element(By.CSS_SELECTOR, ".pair-caption").text
        check(caption == "left: stored; right: pending", "the pair's caption: %r" % caption)
        check(pending_count() == "1 edit pending", "after one edit: %r" % pending_count())
        driver.save_screenshot(os.path.join(work, "verdict.png"))
        # A colour the palette lacks: refused in --put's words; with the switch, mapped.
        card(2).find_element(By.CSS_SELECTOR, "input[type=file]").send_keys(edit2)
        text = wait_for("the verdict on picture 2", lambda: verdict(2))
        check(text.startswith("refused: picture 2 has 1 pixel") and
              "--map-colours" in text, "picture 2's verdict: %r" % text)
        card(2).find_element(By.XPATH, ".//label[contains(., 'map colours')]/input").click()
        text = wait_for("the mapped verdict", lambda: verdict(2).startswith("pending") and
                        verdict(2))
        check(text and "goes in with colours mapped (1 mapped" in text,
              "picture 2 mapped: %r" % text)
        check(pending_count() == "2 edits pending", "after two edits: %r" % pending_count())
        driver.save_screenshot(os.path.join(work, "mapped.png"))
        # A drop, as the browser delivers one: the raw frame as stored, which goes in unchanged.
        driver.execute_async_script(
            "var done = arguments[1], n = arguments[0];"
            "fetch('/api/archives/0/pictures/' + n + '.png?token=' +"
            "      document.body.getAttribute('data-token'))"
            ".then(function (r) { return r.blob(); }).then(function (blob) {"
            "  var drop = new DataTransfer();"
            "  drop.items.add(new File([blob], 'frame.png', {type: 'image/png'}));"
            "  var li = document.querySelector(\"#archive-1 li.card[data-number='\" + n + \"']\");"
            "  li.dispatchEvent(new DragEvent('dragover', {dataTransfer: drop, bubbles: true,"
            "                                             cancelable: true}));"
            "  li.dispatchEvent(new DragEvent('drop', {dataTransfer: drop, bubbles: true,"
            "                                         cancelable: true}));"
            "  done();"
            "});", 4)
        text = wait_for("the verdict on the dropped file", lambda: verdict(4))
        check(text == "unchanged" and not marked(4), "the dropped frame: %r" % text)
        # A drop beside the cards: taken by the page (not left to the browser, which would
        # open the file in the page's place), and said to be nothing.
        opened = driver.execute_script(
            "var drop = new DataTransfer();"
            "drop.items.add(new File(['x'], 'beside.png', {type: 'image/png'}));"
            "var h = document.querySelector('h1');"
            "return [h.dispatchEvent(new DragEvent('dragover', {dataTransfer: drop,"
            "                                      bubbles: true, cancelable: true})),"
            "        h.dispatchEvent(new DragEvent('drop', {dataTransfer: drop, bubbles: true,"
            "                                                cancelable: true}))];")
        check(opened == [False, False] and driver.find_element(By.ID, "status").text
              .startswith("Nothing was given: drop the file on the card"),
              "a drop beside the cards: left to the browser %r, %r" %
              (opened, driver.find_element(By.ID, "status").text))
        # Undone.
        card(2).find_element(By.CSS_SELECTOR, "button.undo").click()
        wait_for("the undo", lambda: pending_count() == "1 edit pending")
        check(verdict(2) == "" and not marked(2),
              "picture 2 after undo: %r" % verdict(2))
        # Side by side, pixel-sharp, and closed again from the keyboard.
        compare = card(3).find_element(By.XPATH, ".//button[.='Compare']")
        compare.click()
        def loaded():
            images = driver.find_elements(By.CSS_SELECTOR, "#compare img")
            done = [i for i in images if driver.execute_script(
                "return arguments[0].complete && arguments[0].naturalWidth", i)]
            return done if len(done) == 2 else None
        images = wait_for("the side-by-side view", loaded)
        check(images and len(images) == 2 and all(
            i.value_of_css_property("image-rendering") == "pixelated" and
            int(i.get_attribute("width")) % 6 == 0 for i in images),
            "the side-by-side view: %r" % images)
        shown = [driver.execute_script(
            "var c = document.createElement('canvas'); c.width = 6; c.height = 5;"
            "var g = c.getContext('2d'); g.drawImage(arguments[0], 0, 0, 6, 5);"
            "return Array.from(g.getImageData(3, 3, 1, 1).data.slice(0, 3));", i) for i in images]
        check(shown and shown[0] != [0, 248, 0] and shown[1] == [0, 248, 0],
              "pixel (3, 3) stored and pending: %r" % shown)
        driver.save_screenshot(os.path.join(work, "compare.png"))
        driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        wait_for("the view to close", lambda: not driver.find_elements(By.ID, "compare"))
        check(driver.switch_to.active_element == compare, "the focus did not come back")
        # Every tool of a card is a control the keyboard reaches.
        controls = card(3).find_elements(By.CSS_SELECTOR, ".tools input, .tools button, .tools a")
        check(len(controls) >= 5 and all(c.get_attribute("tabindex") != "-1" for c in controls),
              "the card's controls: %d" % len(controls))
        # Saved from its button: first while another --put holds the lock (the page says so
        # and the edit stays pending), then for good.
        def saved_text():
            return driver.find_element(By.CSS_SELECTOR, "#archive-1 .saved").text
        with open(archive + ".ar2bmp-lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            driver.find_element(By.CSS_SELECTOR, "#archive-1 button.save").click()
            text = wait_for("the refused save", lambda: saved_text().startswith("not saved") and
                            saved_text())
            fcntl.flock(lock, fcntl.LOCK_UN)
        os.remove(archive + ".ar2bmp-lock")
        check(text and "another --put is writing it" in text and
              pending_count() == "1 edit pending" and marked(3) and
              verdict(3).startswith("pending, goes in"), "a save under the lock: %r" % text)
        driver.find_element(By.CSS_SELECTOR, "#archive-1 button.save").click()
        saved = wait_for("the save", lambda: driver.find_element(
            By.CSS_SELECTOR, "#archive-1 .saved").text.startswith("saved") and
            driver.find_element(By.CSS_SELECTOR, "#archive-1 .saved").text)
        check(saved and saved.startswith("saved: 1 picture written"), "the save: %r" % saved)
        wait_for("nothing pending", lambda: pending_count() == "nothing pending")
        driver.save_screenshot(os.path.join(work, "saved.png"))
        driver.find_element(By.ID, "stop").click()
        out, err = studio.communicate(timeout=60)
        check(studio.returncode == 0 and out == b"" and b"not saved" not in err,
              "the stop: %s %r %r" % (studio.returncode, out, err))
    finally:
        driver.quit()
        if studio.poll() is None:
            studio.kill()
            studio.wait()

    # Read back by the program: the edit, cut to 15 bits, and every other byte in place.
    back = os.path.join(work, "back")
    run([program, "-f", "png", "-o", back, archive])
    with Image.open(os.path.join(back, "SAMPLE03.PNG")) as got, Image.open(edit3) as want:
        cut = [tuple(c & 0xF8 for c in p) for p in want.convert("RGB").getdata()]
        check(list(got.convert("RGB").getdata()) == cut, "picture 3 read back is not the edit")
    twin = os.path.join(work, "twin.ARC")
    with open(twin, "wb") as f:
        f.write(original)
    r = run([program, "--put", twin, "3=" + edit3])
    check(r.returncode == 0 and open(archive, "rb").read() == open(twin, "rb").read(),
          "the saved archive is not the one --put writes: %r" % r.stderr)
    check(open(archive, "rb").read() != original, "the archive was not written")
    hostile_names(program, twin, work)
    print("serve browser checks: %s; screenshots in %s" %
          ("all passed" if not failures else "%d failed" % len(failures), work))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
