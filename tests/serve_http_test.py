#!/usr/bin/env python3
"""The studio's interface over plain HTTP: ar2bmp --serve on archives the fixtures make, driven
by http.client and raw sockets as a script would drive it. Checked: the one address line with a
fresh token, 127.0.0.1 only, every rule of who gets in (token in the query or the header, the
Host header, the Origin of changes, the body limit before the body is read), the listing
against --list --json, pictures against the files the program writes, verdicts in --put's
words, pending edits, undo, a save that gives the archive --put gives, two clients at once, a
--put racing a save (the lock held, the archive changed), stop and interrupt with the note of
edits not saved, and no processor time while idle.

Usage: serve_http_test.py PROGRAM MAKE_FIXTURES WORK
Exit status 0 when all passed, 1 when any check failed, 77 (skipped) without Pillow."""

import fcntl
import http.client
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from serve_fixtures import fresh_archives

failures = []
PROGRAM = None


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)
    return condition


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Studio:
    """A running --serve: its address, token and port, and requests to it."""

    def __init__(self, *archives, extra=()):
        self.proc = subprocess.Popen([PROGRAM, "--serve", *extra, *archives],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.line = self.proc.stdout.readline().decode()
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n", self.line)
        if not m:
            raise RuntimeError("no address line: %r %r" % (self.line, self.proc.stderr.read()))
        self.port, self.token = int(m.group(1)), m.group(2)

    def request(self, method, path, body=None, headers=None, token=True, host=None):
        headers = dict(headers or {})
        if token is True:
            headers.setdefault("X-Ar2bmp-Token", self.token)
        elif token:
            headers["X-Ar2bmp-Token"] = token
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        c.putrequest(method, path, skip_host=True)
        c.putheader("Host", host or "127.0.0.1:%d" % self.port)
        for k, v in headers.items():
            c.putheader(k, v)
        data = body if body is not None else (b"" if method in ("POST", "PUT") else None)
        if data is not None:
            c.putheader("Content-Length", str(len(data)))
        c.endheaders(data)
        r = c.getresponse()
        out = (r.status, dict(r.getheaders()), r.read())
        c.close()
        return out

    def json(self, method, path, body=None, **kw):
        status, headers, data = self.request(method, path, body, **kw)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data

    def stop(self):
        status, _ = self.json("POST", "/api/stop")
        out, err = self.proc.communicate(timeout=60)
        return status, self.proc.returncode, out.decode(), err.decode()

    def cpu_ticks(self):
        fields = open("/proc/%d/stat" % self.proc.pid).read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])


def png_of(studio, a, n, stored=False):
    status, _, data = studio.request("GET", "/api/archives/%d/pictures/%d.png%s" %
                                     (a, n, "?stored=1" if stored else ""))
    return status, data


def edited(png, xy, colour):
    from PIL import Image
    im = Image.open(io.BytesIO(png)).convert("RGB")
    im.putpixel(xy, colour)
    out = io.BytesIO()
    im.save(out, "PNG")
    return out.getvalue()


def check_address_and_listening(work, archive):
    a, b = Studio(archive), Studio(archive)
    check(a.token != b.token, "two studios got the same token")
    # Listening on 127.0.0.1 only: the kernel's table of listening sockets says where.
    listening = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in open(table).read().splitlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A" and int(local.split(":")[1], 16) == a.port:
                listening.add(local.split(":")[0])
    check(listening == {"0100007F"}, "listens on %s, not 127.0.0.1 alone" % listening)
    for s in (a, b):
        status, code, out, err = s.stop()
        check(status == 200 and code == 0 and out == "",
              "stop: %s, status %s, more output %r %r" % (status, code, out, err))
    # A port given is the one taken; a taken one is said so.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        free = probe.getsockname()[1]
    c = Studio(archive, extra=("--port", str(free)))
    check(c.port == free, "--port %d gave %d" % (free, c.port))
    try:
        r = run([PROGRAM, "--serve", "--port", str(free), archive], timeout=30)
        check(r.returncode == 1 and b"cannot listen on 127.0.0.1:%d" % free in r.stderr,
              "a taken port: %d %r" % (r.returncode, r.stderr))
    except subprocess.TimeoutExpired:
        check(False, "a second studio served on the port the first one has")
    c.stop()
    # --open hands the address to the desktop's browser: an xdg-open of the test's own here.
    tools = os.path.join(work, "desktop")
    os.makedirs(tools)
    opened = os.path.join(work, "opened")
    with open(os.path.join(tools, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s' \"$1\" > '%s.new' && mv '%s.new' '%s'\n" %
                (opened, opened, opened))
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    path = os.environ["PATH"]
    os.environ["PATH"] = tools + os.pathsep + path
    try:
        d = Studio(archive, extra=("--open",))
    finally:
        os.environ["PATH"] = path
    deadline = time.monotonic() + 60
    while not os.path.exists(opened) and time.monotonic() < deadline:
        time.sleep(0.05)
    check(os.path.exists(opened) and open(opened).read() + "\n" == d.line,
          "--open gave the browser %r" % (open(opened).read() if os.path.exists(opened) else None))
    d.stop()


def check_nothing_to_serve(work):
    """What cannot be served is said, and with nothing left the studio does not start."""
    folder = os.path.join(work, "folder")
    os.makedirs(folder)
    big = os.path.join(work, "BIG.ARC")
    with open(big, "wb") as f:
        f.write(bytes(3 << 20))
    for given, said in ((os.path.join(work, "NOSUCH.ARC"), "No such file or directory"),
                        (folder, "skipped"), (big, "left out: the file is too large")):
        r = run([PROGRAM, "--serve", given], timeout=60)
        check(r.returncode == 1 and r.stdout == b"" and said.encode() in r.stderr and
              b"--serve: no archive to serve" in r.stderr,
              "--serve %s: %d %r" % (given, r.returncode, r.stderr))


def check_who_gets_in(s, archive):
    """Each rule with every route: refused before anything is done."""
    before = open(archive, "rb").read()
    _, png = png_of(s, 1, 3)
    routes = [("GET", "/api/archives", None), ("GET", "/api/archives/1", None),
              ("GET", "/api/archives/1/pictures/3.png", None),
              ("GET", "/", None), ("GET", "/studio.js", None),
              ("PUT", "/api/archives/1/pictures/3", png),
              ("DELETE", "/api/archives/1/pictures/3", None),
              ("POST", "/api/archives/1/save", b""), ("POST", "/api/stop", b"")]
    wrong = "0" * 64
    cases = [("no token", dict(token=False), 403), ("a wrong token", dict(token=wrong), 403),
             ("the token cut short", dict(token=s.token[:-1]), 403),
             ("the token and more", dict(token=s.token + "0"), 403),
             ("another host", dict(host="evil.example:%d" % s.port), 421),
             ("another port", dict(host="127.0.0.1:%d" % (s.port + 1)), 421),
             ("a name that points here", dict(host="rebind.example:%d" % s.port), 421)]
    for what, kw, want in cases:
        for method, path, body in routes:
            status, _, _ = s.request(method, path, body, **kw)
            check(status == want, "%s, %s %s: %d, want %d" % (what, method, path, status, want))
    changing = [r for r in routes if r[0] != "GET"]
    for origin in ("http://evil.example", "http://127.0.0.1:%d" % (s.port + 1), "null"):
        for method, path, body in changing:
            status, _, _ = s.request(method, path, body, headers={"Origin": origin})
            check(status == 403, "Origin %s, %s %s: %d" % (origin, method, path, status))
    status, _, _ = s.request("PUT", "/api/archives/1/pictures/3", png,
                             headers={"Sec-Fetch-Site": "cross-site"})
    check(status == 403, "Sec-Fetch-Site cross-site: %d" % status)
    check(open(archive, "rb").read() == before, "a refused request changed the archive")
    status, listing = s.json("GET", "/api/archives")
    check(status == 200 and not any(p["pending"] for a in listing for p in a["pictures"]),
          "a refused request left an edit pending")
    # Allowed: the token in the query, localhost, the page's own origin.
    for path, kw in (("/api/archives?token=" + s.token, dict(token=False)),
                     ("/api/archives", dict(host="localhost:%d" % s.port)),
                     ("/api/archives", dict(headers={"Origin": "http://127.0.0.1:%d" % s.port}))):
        status, _, _ = s.request("GET", path, **kw)
        check(status == 200, "%s %s: %d" % (path, kw, status))
    # A body over the limit is refused from its headers alone: the answer comes while the
    # body is not sent, and the connection is not kept to read it.
    with socket.create_connection(("127.0.0.1", s.port), timeout=30) as c:
        c.sendall(("PUT /api/archives/1/pictures/3 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                   "X-Ar2bmp-Token: %s\r\nContent-Length: %d\r\n\r\n" %
                   (s.port, s.token, 1 << 30)).encode())
        answer = c.recv(4096).decode("latin-1")
    check(answer.startswith("HTTP/1.1 413"), "a body of 1 GiB: %r" % answer[:80])
    # The page: a policy that runs only the server's own scripts.
    status, headers, page = s.request("GET", "/")
    policy = headers.get("Content-Security-Policy", "")
    check(status == 200 and "script-src 'self';" in policy and "unsafe" not in
          policy.split("script-src")[1].split(";")[0] and "frame-ancestors 'none'" in policy,
          "the page's policy: %r" % policy)
    check(b"<script>" not in page, "the page holds an inline script")


def check_api(s, work, archive):
    # The listing: --list --json -f png's fields, and pending.
    r = run([PROGRAM, "--list", "--json", "-f", "png", *[a for a in s.archives]])
    want = [json.loads(line) for line in r.stdout.decode().splitlines()]
    status, listing = s.json("GET", "/api/archives")
    got = [dict(p) for a in listing for p in a["pictures"]]
    check(status == 200 and [a["index"] for a in listing] == list(range(len(s.archives))) and
          [a["path"] for a in listing] == s.archives, "the archives: %r" % listing)
    check(all(p.pop("pending") is False for p in got) and got == want,
          "the pictures differ from --list --json")
    for a, entry in enumerate(listing):
        status, one = s.json("GET", "/api/archives/%d" % a)
        check(status == 200 and one == entry, "archive %d alone: %d %r" % (a, status, one))
    status, _ = s.json("GET", "/api/archives/%d" % len(listing))
    check(status == 404, "an archive past the list: %d" % status)
    # Pictures: the files the program writes.
    out = os.path.join(work, "extracted")
    for fmt in ("png", "bmp"):
        run([PROGRAM, "-f", fmt, "-o", out, *s.archives])
        for a, entry in enumerate(listing):
            for p in entry["pictures"]:
                status, _, data = s.request("GET", "/api/archives/%d/pictures/%d.%s" %
                                            (a, p["number"], fmt))
                name = os.path.join(out, p["name"][:-4] + "." + fmt.upper())
                if p["written"]:
                    check(status == 200 and data == open(name, "rb").read(),
                          "%s as %s: %d, not the program's file" % (p["name"], fmt, status))
                else:
                    check(status == 404, "%s not written, yet %d" % (p["name"], status))
    for path in ("/api/archives/9/pictures/0.png", "/api/archives/1/pictures/99.png"):
        status, _, _ = s.request("GET", path)
        check(status == 404, "%s: %d" % (path, status))


def put_dry_run_words(work, archive, number, data):
    """What --put --dry-run says of this file as picture number."""
    path = os.path.join(work, "given.png")
    with open(path, "wb") as f:
        f.write(data)
    r = run([PROGRAM, "--put", archive, "--dry-run", "%d=%s" % (number, path)])
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def check_verdicts_and_save(s, work, archive):
    _, stored = png_of(s, 1, 3)
    new = edited(stored, (1, 1), (248, 0, 0))
    cases = [  # (what, number, body, query, accepted, change, pending after)
        ("the stored picture", 3, stored, "", True, "unchanged", False),
        ("an edit, dry run", 3, new, "?dry_run=1", True, "overwritten", False),
        ("not a picture file", 3, b"not a picture", "", False, None, False),
        ("another size", 2, new, "", False, None, False),
        ("no such picture", 77, new, "", False, None, False),
    ]
    for what, n, body, query, accepted, change, pending in cases:
        undo = s.json("DELETE", "/api/archives/1/pictures/%d" % n)
        status, v = s.json("PUT", "/api/archives/1/pictures/%d%s" % (n, query), body,
                           headers={"X-Ar2bmp-File-Name": "given%20%E7%94%BB.png"})
        check(status == (200 if accepted else 422) and v["accepted"] == accepted and
              v.get("change") == change and v["pending"] == pending,
              "%s: %d %r" % (what, status, v))
        code, lines, err = put_dry_run_words(work, archive, n, body)
        if accepted:
            given = "%d=%s" % (n, os.path.join(work, "given.png"))
            check(v["line"] == lines.strip().replace(given, "given \u753b.png"),
                  "%s: %r, --put says %r" % (what, v["line"], lines))
        elif n != 77:
            check(v["reason"] in err, "%s: %r, --put says %r" % (what, v["reason"], err))
    # A colour the palette lacks: refused with --put's hint, taken with map_colours.
    _, palette_picture = png_of(s, 1, 2)
    off = edited(palette_picture, (0, 0), (255, 255, 255))
    status, v = s.json("PUT", "/api/archives/1/pictures/2?dry_run=1", off)
    check(status == 422 and "--map-colours" in v["reason"], "not in the palette: %r" % v)
    status, v = s.json("PUT", "/api/archives/1/pictures/2?dry_run=1&map_colours=1", off)
    check(status == 200 and v["accepted"] and v["mapped"] == 1 and v["distance"] > 0,
          "mapped: %r" % v)
    # An edit pending: shown as it goes in, the stored picture on request; then undone.
    status, v = s.json("PUT", "/api/archives/1/pictures/3", new)
    check(status == 200 and v["pending"], "the edit: %r" % v)
    check(png_of(s, 1, 3)[1] != stored and png_of(s, 1, 3, stored=True)[1] == stored,
          "the pending picture and the stored one")
    status, v = s.json("DELETE", "/api/archives/1/pictures/3")
    check(status == 200 and v["undone"] and png_of(s, 1, 3)[1] == stored, "undo: %r" % v)
    # The stored picture given again after an edit: nothing is pending any more.
    s.json("PUT", "/api/archives/1/pictures/3", new)
    status, v = s.json("PUT", "/api/archives/1/pictures/3", stored)
    status, listing = s.json("GET", "/api/archives")
    check(v["change"] == "unchanged" and not v["pending"] and listing[1]["pending"] == 0,
          "the stored picture after an edit: %r, %d pending" % (v, listing[1]["pending"]))
    # Two clients at once, each an edit of its own; then one save.
    raw = os.path.join(work, "raw.png")
    _, frame = png_of(s, 1, 4)
    edits = {3: new, 4: edited(frame, (10, 10), (0, 248, 0))}
    answers = {}
    threads = [threading.Thread(target=lambda n=n: answers.__setitem__(
        n, s.json("PUT", "/api/archives/1/pictures/%d" % n, edits[n]))) for n in edits]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(all(answers[n][0] == 200 and answers[n][1]["pending"] for n in edits),
          "two clients at once: %r" % answers)
    status, listing = s.json("GET", "/api/archives")
    check(listing[1]["pending"] == 2, "pending count %r" % listing[1]["pending"])
    # The save gives the archive --put gives for the same files.
    twin = os.path.join(work, "twin.ARC")
    shutil.copy(archive, twin)
    for n, data in edits.items():
        with open(os.path.join(work, "edit%d.png" % n), "wb") as f:
            f.write(data)
    r = run([PROGRAM, "--put", twin] + ["%d=%s" % (n, os.path.join(work, "edit%d.png" % n))
                                        for n in edits])
    check(r.returncode == 0, "--put of the twin: %r" % r.stderr)
    status, saved = s.json("POST", "/api/archives/1/save")
    check(status == 200 and saved["saved"] and len(saved["pictures"]) == 2,
          "save: %d %r" % (status, saved))
    check(open(archive, "rb").read() == open(twin, "rb").read(),
          "the saved archive is not the one --put writes")
    status, listing = s.json("GET", "/api/archives")
    check(listing[1]["pending"] == 0, "pending after the save: %r" % listing[1]["pending"])
    check(not os.path.exists(archive + ".ar2bmp-lock"), "the lock file was left")


def check_racing_put(s, work, archive):
    _, stored = png_of(s, 1, 3)
    mine = edited(stored, (2, 2), (0, 0, 248))
    status, v = s.json("PUT", "/api/archives/1/pictures/3", mine)
    # Another --put holds the archive's lock: the save fails at once, clearly, and the edit
    # stays pending.
    before = open(archive, "rb").read()
    with open(archive + ".ar2bmp-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        status, saved = s.json("POST", "/api/archives/1/save")
        check(status == 409 and not saved["saved"] and "lock" in saved["reason"],
              "a save while the lock is held: %d %r" % (status, saved))
        fcntl.flock(lock, fcntl.LOCK_UN)
    os.remove(archive + ".ar2bmp-lock")
    check(open(archive, "rb").read() == before, "a save under another's lock wrote")
    # A --put from the command line changes the archive first: the save says so, writes
    # nothing over it, and a second save puts the edit in beside the other one.
    theirs = os.path.join(work, "theirs.png")
    _, frame = png_of(s, 1, 4)
    with open(theirs, "wb") as f:
        f.write(edited(frame, (5, 5), (248, 248, 0)))
    r = run([PROGRAM, "--put", archive, "4=" + theirs])
    check(r.returncode == 0, "the racing --put: %r" % r.stderr)
    after_put = open(archive, "rb").read()
    status, saved = s.json("POST", "/api/archives/1/save")
    check(status == 409 and "changed" in saved["reason"] and open(archive, "rb").read() ==
          after_put, "a save after another --put: %d %r" % (status, saved))
    status, saved = s.json("POST", "/api/archives/1/save")
    check(status == 200 and saved["saved"], "the second save: %d %r" % (status, saved))
    out = os.path.join(work, "back")
    run([PROGRAM, "-f", "png", "-o", out, archive])
    status, now3 = png_of(s, 1, 3)
    check(open(os.path.join(out, "SAMPLE03.PNG"), "rb").read() == now3 and now3 != stored,
          "the studio's edit is not in the archive")
    status, now4 = png_of(s, 1, 4)
    check(now4 != frame, "the --put's edit was lost")


def check_true_races(s, work, archive):
    """A save and a --put of the same archive started together, a few rounds, each with an
    edit of its own: whichever loses says so and writes nothing, and once it is done again
    both edits are in."""
    out = os.path.join(work, "raced")
    for round in range(6):
        colour = (8 * (round + 1), 0, 248 - 8 * round)
        _, stored3 = png_of(s, 1, 3, stored=True)
        _, stored4 = png_of(s, 1, 4, stored=True)
        mine, theirs = edited(stored3, (4, 4), colour), edited(stored4, (7, 7), colour)
        path = os.path.join(work, "theirs%d.png" % round)
        with open(path, "wb") as f:
            f.write(theirs)
        s.json("PUT", "/api/archives/1/pictures/3", mine)
        put = subprocess.Popen([PROGRAM, "--put", archive, "4=" + path],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        status, saved = s.json("POST", "/api/archives/1/save")
        put_out, put_err = put.communicate(timeout=60)
        check(status == 200 or (status == 409 and saved["reason"]),
              "round %d: the save %d %r" % (round, status, saved))
        check(put.returncode == 0 or b"ar2bmp: " in put_err,
              "round %d: the --put %d %r" % (round, put.returncode, put_err))
        # A save that lost says why; the next one takes the archive as it is then. It can
        # lose twice: its copy may be older than the round (a --put wrote after the last
        # save), and the --put of the round may write after it was read again.
        for again in range(2):
            if status != 200:
                status, saved = s.json("POST", "/api/archives/1/save")
                check(status in (200, 409), "round %d: a save again %d %r" %
                      (round, status, saved))
        check(status == 200, "round %d: not saved after three saves: %r" % (round, saved))
        if put.returncode != 0:
            r = run([PROGRAM, "--put", archive, "4=" + path])
            check(r.returncode == 0, "round %d: the second --put %r" % (round, r.stderr))
        shutil.rmtree(out, ignore_errors=True)
        run([PROGRAM, "-f", "png", "-o", out, archive])
        from PIL import Image
        with Image.open(os.path.join(out, "SAMPLE03.PNG")) as a, \
                Image.open(os.path.join(out, "SAMPLE04.PNG")) as b:
            check(a.convert("RGB").getpixel((4, 4)) == colour and
                  b.convert("RGB").getpixel((7, 7)) == colour, "round %d: an edit was lost" % round)


def check_stop_and_interrupt(archive):
    for how in ("stop", "interrupt"):
        s = Studio(archive)
        _, stored = png_of(s, 0, 3)
        s.json("PUT", "/api/archives/0/pictures/3", edited(stored, (3, 3), (0, 248, 0)),
               headers={"X-Ar2bmp-File-Name": "mine.png"})
        # Idle: no processor time while nothing happens.
        ticks = s.cpu_ticks()
        time.sleep(2)
        idle = s.cpu_ticks() - ticks
        check(idle <= 2, "%d ticks of processor time in 2 s of idle" % idle)
        if how == "stop":
            status, code, out, err = s.stop()
        else:
            s.proc.send_signal(signal.SIGINT)
            out, err = s.proc.communicate(timeout=60)
            code, out, err = s.proc.returncode, out.decode(), err.decode()
        check(code == (0 if how == "stop" else -signal.SIGINT) and out == "" and
              "%s: picture 3 (mine.png): not saved" % archive in err,
              "%s: status %s, stdout %r, stderr %r" % (how, code, out, err))


def main():
    global PROGRAM
    PROGRAM, make_fixtures, work = sys.argv[1:4]
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("skipped: Pillow is missing (Debian package python3-pil)")
        return 77
    work, archives = fresh_archives(make_fixtures, work, ["KINDS.ARC", "SAMPLE.ARC"])
    check_address_and_listening(work, archives[1])
    check_nothing_to_serve(work)
    s = Studio(*archives)
    s.archives = archives
    try:
        check_who_gets_in(s, archives[1])
        check_api(s, work, archives[1])
        check_verdicts_and_save(s, work, archives[1])
        check_racing_put(s, work, archives[1])
        check_true_races(s, work, archives[1])
    finally:
        s.stop()
    check_stop_and_interrupt(archives[1])
    print("serve http checks: %s" % ("all passed" if not failures else
                                     "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
