#!/usr/bin/env python3
"""The web interface in headless Chromium, driven through chromedriver's
WebDriver protocol as a person would use it: the frameset loads with the
built-in images in its frames; a click on the German flag reopens the
interface in German; a click on a navigation link opens its page in the main
frame. A screenshot of the result is kept. With --alias NAME the browser
reaches the device under that DNS name instead (as through an alias, a
proxy or a tunnel) and saves a form there: the device refuses the change
with a page that says why and links the same page at its address, where
the save goes through (the device then restarts).
  web_browser.py [--alias NAME] ADDRESS SCREENSHOT_PNG WORK_DIR
Exit status 0 when every step held, 1 with the reason otherwise, 77 when the
browser cannot run here."""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
WAIT_S = 40  # how long the browser gets for a page to settle (a busy machine is slow)


class Failed(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One chromedriver with one browser session."""

    def __init__(self, work, extra_args=()):
        self.port = free_port()
        self.log = open(os.path.join(work, "chromedriver.log"), "w")
        self.process = subprocess.Popen(["chromedriver", f"--port={self.port}"], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.session = None
        self.until(self.ready, "chromedriver to start")
        options = {"binary": "/usr/bin/chromium",
                   "args": ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--window-size=1024,768", f"--user-data-dir={work}/chrome-driven", *extra_args]}
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": options}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def ready(self):
        try:
            return self.call("GET", "/status")["ready"]
        except OSError:
            return False

    def call(self, method, path, body=None):
        if self.session and path != "/session" and not path.startswith("/status"):
            path = f"/session/{self.session}{path}"
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            raise Failed(f"{method} {path}: {e.read().decode(errors='replace')[:500]}")

    def until(self, ready, what):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.1)
        raise Failed(f"no {what} within {WAIT_S} s")

    def script(self, text, *args):
        return self.call("POST", "/execute/sync", {"script": text, "args": list(args)})

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def frame(self, name):
        """Into the frame of that name of the top document."""
        self.call("POST", "/frame", {"id": None})
        self.call("POST", "/frame", {"id": {ELEMENT: self.find(f'frame[name="{name}"]')}})

    def click(self, css):
        self.call("POST", f"/element/{self.find(css)}/click")

    def screenshot(self, path):
        self.call("POST", "/frame", {"id": None})
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot")))

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", "")
            except (Failed, OSError):
                pass
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


# The top document's frames, each with its path and whether it has loaded.
FRAMES = """
return Array.from(window.frames).map(f => {
  try { return [f.name, f.location.pathname, f.document.readyState]; }
  catch (e) { return [f.name, '', 'foreign']; }
});"""
# The images of the current frame: source, decoded size.
IMAGES = """
return Array.from(document.images).map(i => [i.getAttribute('src'), i.complete, i.naturalWidth,
                                             i.naturalHeight]);"""


def frames_loaded(d, expected):
    """The top document shows exactly these frames, each loaded."""
    def check():
        got = d.script(FRAMES)
        return [(n, p) for n, p, _ in got] == expected and all(s == "complete" for _, _, s in got)
    d.call("POST", "/frame", {"id": None})
    try:
        d.until(check, "frames")
    except Failed:
        raise Failed(f"frames: wanted {expected}, got {d.script(FRAMES)}")


def images_decoded(d, frame, sizes):
    """The frame's images are the expected ones, each decoded at its size."""
    d.frame(frame)
    d.until(lambda: all(c for _, c, _, _ in d.script(IMAGES)), f"images of {frame} to load")
    got = {src: (w, h) for src, _, w, h in d.script(IMAGES)}
    for src, size in sizes.items():
        if got.get(src) != size:
            raise Failed(f"{frame}: {src} decoded as {got.get(src)}, not {size} (all: {got})")


def run(address, shot, work):
    d = Driver(work)
    try:
        d.call("POST", "/url", {"url": f"http://{address}/index.html"})
        frames_loaded(d, [("Links", "/links_en.html"), ("Main", "/home_en.html"),
                          ("Footer", "/copyright_en.html")])
        images_decoded(d, "Links", {"logo1.png": (106, 68)})
        images_decoded(d, "Main", {"flags.png": (498, 30)})
        print("ok: the frameset loads with its frames and the built-in images decoded")

        # The flags' image map: the second flag is German.
        d.frame("Main")
        d.click('map[name="flags"] area[href="/index_de.html"]')
        d.call("POST", "/frame", {"id": None})
        d.until(lambda: d.script("return document.location.pathname") == "/index_de.html", "German index")
        frames_loaded(d, [("Links", "/links_de.html"), ("Main", "/home_de.html"),
                          ("Footer", "/copyright_de.html")])
        title = d.script("return document.title")
        if title != "Druckserver-Startseite":
            raise Failed(f"the German index is titled {title!r}")
        print("ok: a click on the German flag reopens the interface in German")

        d.frame("Links")
        d.click('a[href="/status/general_de.html"]')
        frames_loaded(d, [("Links", "/links_de.html"), ("Main", "/status/general_de.html"),
                          ("Footer", "/copyright_de.html")])
        d.frame("Main")
        if "Hardware" not in d.script("return document.body.innerText"):
            raise Failed("the general status page in the main frame has no hardware address row")
        print("ok: a navigation link opens its page in the main frame")
        d.screenshot(shot)
    finally:
        d.quit()


def body_text(d):
    return d.script("return document.body ? document.body.innerText : ''")


def save_name(d, value):
    """Fill the system name field of the page and press its first save button."""
    d.until(lambda: d.script("return !!document.querySelector('input[name=\"sys_name\"]')"), "the name field")
    d.script("document.querySelector('input[name=\"sys_name\"]').value = arguments[0]", value)
    d.click('input[type="submit"]')


def alias_save(alias, address, shot, work):
    d = Driver(work, [f"--host-resolver-rules=MAP {alias} {address}"])
    try:
        d.call("POST", "/url", {"url": f"http://{alias}/config/tcp_en.html"})
        save_name(d, "via-alias")
        d.until(lambda: "not this print server's own" in body_text(d), "the refusal page")
        text = body_text(d)
        if alias not in text:
            raise Failed(f"the refusal does not name {alias}: {text[:300]}")
        own = f"http://{address}/config/tcp_en.html"
        href = d.script("var a = document.querySelector('a'); return a ? a.href : ''")
        if href != own:
            raise Failed(f"the refusal links {href!r}, not {own!r}")
        print("ok: a save from the page under another name is refused with a page that names it and links the device")
        d.click("a")
        d.until(lambda: d.script("return document.location.href") == own, "the page at the device's address")
        save_name(d, "via-address")
        d.until(lambda: "restarting" in body_text(d), "the save at the device's address")
        print("ok: the linked page at the device's address saves")
        d.screenshot(shot)
    finally:
        d.quit()


def main():
    args = sys.argv[1:]
    alias = None
    if args[0] == "--alias":
        alias = args[1]
        args = args[2:]
    address, shot, work = args[:3]
    try:
        if alias:
            alias_save(alias, address, shot, work)
        else:
            run(address, shot, work)
    except Failed as e:
        if "session not created" in str(e) or "cannot find Chrome binary" in str(e):
            print(f"SKIP: chromium cannot run here: {e}")
            return 77
        print(f"FAIL: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
