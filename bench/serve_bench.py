#!/usr/bin/env python3
"""The studio's targets, measured: the verdict on a 640 x 480 picture from the request to the
answer, the studio's page of 50,000 pictures in headless Chromium against the --html page of
the same pictures, and the processor time of an idle studio.

Usage: /usr/bin/python3 bench/serve_bench.py BUILD_DIR WORK
(Debian's interpreter, which has Selenium; BUILD_DIR holds ar2bmp and ar2bmp-studio.)"""

import http.client
import io
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import html_browser_test as page  # noqa: E402  (its archive makers and browser probes)


def serve(program, archives):
    proc = subprocess.Popen([program, "--serve", *archives], stdout=subprocess.PIPE)
    line = proc.stdout.readline().decode()
    m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n", line)
    return proc, int(m.group(1)), m.group(2), line.strip()


def request(port, token, method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request(method, path, body, {"X-Ar2bmp-Token": token})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


def verdict_times(program, work):
    archive = os.path.join(work, "VGA.ARC")
    with open(archive, "wb") as f:
        f.write(page.large_picture(640, 480, 0x1234, False))
    proc, port, token, _ = serve(program, [archive])
    try:
        _, png = request(port, token, "GET", "/api/archives/0/pictures/0.png")
        from PIL import Image
        im = Image.open(io.BytesIO(png))
        im.putpixel((10, 10), (im.getpixel((10, 10)) + 1) % 256)  # another palette entry
        out = io.BytesIO()
        im.save(out, "PNG")
        edit = out.getvalue()
        times = []
        for _ in range(21):
            started = time.perf_counter()
            status, _ = request(port, token, "PUT", "/api/archives/0/pictures/0?dry_run=1", edit)
            times.append((time.perf_counter() - started) * 1000)
            assert status == 200, status
        return times
    finally:
        request(port, token, "POST", "/api/stop", b"")
        proc.wait()


def idle_ticks(program, work):
    archive = os.path.join(work, "VGA.ARC")
    proc, port, token, _ = serve(program, [archive])
    try:
        def ticks():
            f = open("/proc/%d/stat" % proc.pid).read().rsplit(")", 1)[1].split()
            return int(f[11]) + int(f[12])
        before = ticks()
        time.sleep(10)
        return ticks() - before
    finally:
        request(port, token, "POST", "/api/stop", b"")
        proc.wait()


def first_screen(driver, address):
    """The first screen's pictures shown, timed from the request as the page was asked for,
    the page's own figures, the renderer's memory and three filters."""
    started = time.perf_counter()
    driver.get(address)
    first = driver.execute_async_script(page.FIRST_SCREEN)
    shown_s = time.perf_counter() - started
    renderer = page.memory_kb(driver.service.process.pid)[1]
    filters = [driver.execute_async_script(page.FILTER, q)["ms"]
               for q in ("M499", "63.PNG", "")]
    return first, shown_s, renderer, filters


def html_page(program, data, work):
    """The --html page of the same archives, from its folder: what the studio is held to."""
    out = os.path.join(work, "html")
    subprocess.run([program, "--html", "-f", "png", "-o", out, *sorted(
        os.path.join(data, n) for n in os.listdir(data))], check=True, stdout=subprocess.DEVNULL)
    driver = page.start_browser(page.chromium(), work)
    try:
        return first_screen(driver, "file://" + os.path.join(out, "index.html"))
    finally:
        driver.quit()
        shutil.rmtree(out)


def studio_page(program, data, work):
    archives = sorted(os.path.join(data, n) for n in os.listdir(data))
    proc, port, token, address = serve(program, archives)
    driver = page.start_browser(page.chromium(), work)
    try:
        figures = first_screen(driver, address)
        server_kb = int(re.search(r"VmRSS:\s+(\d+)", open("/proc/%d/status" % proc.pid)
                                  .read()).group(1))
        return figures + (server_kb,)
    finally:
        driver.quit()
        request(port, token, "POST", "/api/stop", b"")
        proc.wait()


def page_line(what, figures):
    first, shown_s, renderer, filters = figures[:4]
    return ("%s of 50,000 pictures: first contentful paint %s ms, the %d pictures of the first "
            "screen shown %.2f s after the request; renderer %.0f MB resident; filter %s ms" %
            (what, first["fcp"] and round(first["fcp"]), first["loaded"], shown_s,
             renderer / 1024, " / ".join("%.0f" % f for f in filters)))


def main():
    build, work = sys.argv[1:3]
    program = os.path.join(build, "ar2bmp")
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    times = verdict_times(program, work)
    print("verdict on a 640 x 480 picture (PUT ?dry_run=1, request to answer, 21 requests): "
          "median %.1f ms, %.1f-%.1f" % (statistics.median(times), min(times), max(times)))
    print("idle studio: %d ticks of processor time in 10 s" % idle_ticks(program, work))
    data = page.generated_set(work, "many", "M", 500, 100)
    # Taken in turns, so that a load on the machine falls on both alike.
    for _ in range(3):
        print(page_line("--html page", html_page(program, data, work)))
        figures = studio_page(program, data, work)
        print(page_line("studio page", figures) + "; the server %.0f MB resident" %
              (figures[4] / 1024))

if __name__ == "__main__":
    main()
