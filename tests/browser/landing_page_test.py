#!/usr/bin/python3
"""The landing page in a real headless Chromium.

Starts the service (on a free port, from a configuration of its own) and chromedriver on free loopback
ports, opens the page, checks its title, heading, links, layout and icon,
saves screenshots at 1280x800, 768x800 and 375x700 (the heading within the
screen's width at each), follows the "Health Check" link
and checks the health answer. Every process it starts is stopped at the end,
whatever happened. A missing browser is a failure, not a skip.

Usage: landing_page_test.py --server PATH --out-dir DIR
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

# Flags this machine's Chromium needs: no GPU, no sandbox (root), and no
# attempt to reach the outside network.
CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
HEALTH_BODY = '{"status":"ok","message":"quorumscope is running normally."}'


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(got, want, what):
    check(got == want, f"{what}: got {got!r}, want {want!r}")


def find_program(name):
    path = shutil.which(name) or (f"/usr/bin/{name}" if os.access(f"/usr/bin/{name}", os.X_OK) else None)
    check(path is not None, f"{name} is not installed (scripts/install-deps.sh installs it)")
    return path


def wait_for_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise Failure(f"nothing listens on port {port} after {timeout}s")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Started:
    """A program started in a process group of its own, its output in a file."""

    def __init__(self, name, args, log_dir):
        self.name = name
        self.log_path = os.path.join(log_dir, f"{name}.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_output(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.output().splitlines():
                if line.startswith(prefix):
                    return line
            check(self.proc.poll() is None, f"{self.name} ended early ({self.proc.returncode}):\n{self.output()}")
            time.sleep(0.05)
        raise Failure(f"{self.name} did not print {prefix!r} within {timeout}s:\n{self.output()}")

    def stop(self):
        """Ends the program and everything it started; returns its exit status."""
        if self.proc.poll() is None:
            self._signal_group(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._signal_group(signal.SIGKILL)
                self.proc.wait(timeout=10)
        # Children left behind (a browser) go too.
        self._signal_group(signal.SIGKILL)
        deadline = time.monotonic() + 5
        while self._signal_group(0) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.log.close()
        return self.proc.returncode

    def _signal_group(self, sig):
        """Signals the process group; False once it is empty."""
        try:
            os.killpg(self.proc.pid, sig)
            return True
        except ProcessLookupError:
            return False


class WebDriver:
    """A client of the WebDriver protocol over plain HTTP."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise Failure(f"{method} {path}: {e.code} {e.read().decode('utf-8', 'replace')[:2000]}")

    def wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.call("GET", "/status", timeout=2).get("ready"):
                    return
            except (OSError, Failure):
                pass
            time.sleep(0.1)
        raise Failure(f"chromedriver not ready within {timeout}s")

    def start(self, chromium, user_data_dir):
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": chromium,
                "args": CHROMIUM_FLAGS + [f"--user-data-dir={user_data_dir}", "--window-size=1280,800"],
            },
        }}}
        self.session = self.call("POST", "/session", caps, timeout=120)["sessionId"]

    def quit(self):
        if self.session:
            session, self.session = self.session, None
            self.call("DELETE", f"/session/{session}", timeout=30)

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def viewport(self, width, height):
        self.s("POST", "/goog/cdp/execute", {"cmd": "Emulation.setDeviceMetricsOverride", "params": {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 768}})

    def find_all(self, css):
        return [e[ELEMENT_KEY] for e in self.s("POST", "/elements", {"using": "css selector", "value": css})]

    def text(self, element):
        return self.s("GET", f"/element/{element}/text")

    def script(self, source, *args):
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source):
        return self.s("POST", "/execute/async", {"script": source, "args": []})

    def screenshot(self, path):
        png = base64.b64decode(self.s("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        check(png[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
        return struct.unpack(">II", png[16:24])


# Where things are on the page, measured by the browser.
LAYOUT = """
const h1 = document.querySelector('h1');
const box = e => e.getBoundingClientRect();
const centre = e => (box(e).left + box(e).right) / 2;
const h1Text = document.createRange();
h1Text.selectNodeContents(h1);
return {
  viewport: innerWidth,
  // The width beside a vertical scroll bar, if there is one.
  contentWidth: document.documentElement.clientWidth,
  h1Centre: centre(h1),
  // Where the heading's letters are, overflowing its box or not.
  h1TextLeft: h1Text.getBoundingClientRect().left,
  h1TextRight: h1Text.getBoundingClientRect().right,
  h1FontSize: getComputedStyle(h1).fontSize,
  h1Colour: getComputedStyle(h1).color,
  itemCentres: [...document.querySelectorAll('li')].map(centre),
  background: getComputedStyle(document.body).backgroundImage,
  bodyHeight: box(document.body).height,
  viewportHeight: innerHeight,
  version: document.querySelector('p.version').textContent,
};
"""

# The icon as the browser decodes it: size, and a few pixels painted on a
# canvas. It is drawn as a round badge (clear corners) with three white dots
# near the bottom, so a picture stored upside down shows there.
ICON = """
const done = arguments[arguments.length - 1];
fetch('/favicon.ico').then(r => r.arrayBuffer().then(b => {
  const img = new Image();
  img.onload = () => {
    const c = document.createElement('canvas');
    c.width = c.height = 32;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
    done({type: r.headers.get('content-type'), bytes: b.byteLength, width: img.naturalWidth,
          height: img.naturalHeight, corner: px(0, 0), middleDot: px(16, 26), top: px(16, 3)});
  };
  img.onerror = () => done({error: 'the browser cannot decode the icon'});
  img.src = URL.createObjectURL(new Blob([b], {type: 'image/x-icon'}));
}));
"""


def check_page(wd, base_url):
    wd.s("POST", "/url", {"url": base_url + "/"})
    check_equal(wd.s("GET", "/title"), "quorumscope", "title")
    headings = wd.find_all("h1")
    check_equal(len(headings), 1, "number of h1 headings")
    check_equal(wd.text(headings[0]), "quorumscope", "h1")
    links = wd.find_all("a")
    check_equal([wd.text(a) for a in links], ["Metrics", "Health Check"], "link texts")
    hrefs = [wd.s("GET", f"/element/{a}/property/href") for a in links]
    check(hrefs[0].endswith("/metrics"), f"Metrics link: {hrefs[0]!r}")
    check(hrefs[1].endswith("/healthz"), f"Health Check link: {hrefs[1]!r}")
    check_equal(len(wd.find_all("li")), 2, "number of list items")
    return links


def check_layout(wd, width, h1_font_size):
    got = wd.script(LAYOUT)
    what = f"at {width}px"
    if width >= 768:
        check_equal(got["viewport"], width, f"viewport width {what}")
    middle = got["contentWidth"] / 2
    check(abs(got["h1Centre"] - middle) <= 2, f"h1 not centred {what}: {got}")
    check(got["h1TextLeft"] >= 0 and got["h1TextRight"] <= got["contentWidth"], f"h1 wider than the screen {what}: {got}")
    for c in got["itemCentres"]:
        check(abs(c - middle) <= 2, f"list item not centred {what}: {got}")
    check_equal(got["h1FontSize"], h1_font_size, f"h1 font size {what}")
    check_equal(got["h1Colour"], "rgb(255, 255, 255)", f"h1 colour {what}")
    check(got["background"].startswith("linear-gradient(45deg"), f"background {what}: {got['background']}")
    check(got["bodyHeight"] >= got["viewportHeight"], f"body shorter than the viewport {what}: {got}")
    check_equal(got["version"], "Version: 1.0.0", f"version line {what}")


def check_icon(wd):
    got = wd.async_script(ICON)
    check("error" not in got, got.get("error"))
    check_equal(got["type"], "image/x-icon", "icon Content-Type")
    check_equal(got["bytes"], 4286, "icon size in bytes")
    check_equal((got["width"], got["height"]), (32, 32), "icon size in pixels")
    check_equal(got["corner"][3], 0, "icon corner alpha")
    check(all(v >= 235 for v in got["middleDot"]), f"icon middle dot not white: {got['middleDot']}")
    check(got["top"][3] == 255 and got["top"][2] > got["top"][0] + 40, f"icon top not opaque blue: {got['top']}")


def screenshot(wd, out_dir, width, height, h1_font_size):
    wd.viewport(width, height)
    check_layout(wd, width, h1_font_size)
    path = os.path.join(out_dir, f"landing-{width}x{height}.png")
    size = wd.screenshot(path)
    check_equal(size, (width, height), f"screenshot size of {path}")
    print(f"screenshot: {path}", flush=True)


def follow_health_link(wd, link):
    wd.s("POST", f"/element/{link}/click", {})
    deadline = time.monotonic() + 15
    while not wd.s("GET", "/url").endswith("/healthz"):
        check(time.monotonic() < deadline, f"no navigation to /healthz: at {wd.s('GET', '/url')}")
        time.sleep(0.1)
    body = wd.find_all("body")
    check_equal(len(body), 1, "bodies")
    check_equal(wd.text(body[0]).strip(), HEALTH_BODY, "health page text")


def run(args, started, work_dir):
    chromium = find_program("chromium")
    chromedriver = find_program("chromedriver")

    port = free_port()
    config = os.path.join(work_dir, "quorumscope.yaml")
    with open(config, "w") as f:
        f.write(f"address: 127.0.0.1\nport: {port}\nlog:\n  log_path: {work_dir}/quorumscope.log\n")
    server = Started("quorumscope", [args.server, "-c", config], work_dir)
    started.append(server)
    server.wait_for_output(f"Listening and serving quorumscope on [http://127.0.0.1:{port}]", 20)
    base_url = f"http://127.0.0.1:{port}"
    wait_for_port(port, 20)

    driver_port = free_port()
    driver = Started("chromedriver", [chromedriver, f"--port={driver_port}"], work_dir)
    started.append(driver)
    wd = WebDriver(driver_port)
    wd.wait_ready(30)
    wd.start(chromium, os.path.join(work_dir, "chromium-profile"))
    try:
        wd.viewport(1280, 800)
        links = check_page(wd, base_url)
        check_icon(wd)
        screenshot(wd, args.out_dir, 1280, 800, "81px")
        screenshot(wd, args.out_dir, 768, 800, "63px")
        screenshot(wd, args.out_dir, 375, 700, "45px")
        wd.viewport(1280, 800)
        follow_health_link(wd, links[1])
    finally:
        wd.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)

    work_dir = tempfile.mkdtemp(prefix="landing-browser-")
    started = []
    failed = None
    try:
        run(args, started, work_dir)
    except Failure as e:
        failed = str(e)
    except Exception:  # anything unexpected fails the test too
        failed = traceback.format_exc()
    finally:
        statuses = {p.name: p.stop() for p in reversed(started)}
    if not failed and statuses.get("quorumscope") != 0:
        failed = f"quorumscope did not stop cleanly on SIGTERM: exit status {statuses.get('quorumscope')}"
    if failed:
        print(f"FAIL: {failed}", file=sys.stderr)
        for p in started:
            print(f"--- {p.name} output:\n{p.output()[-4000:]}", file=sys.stderr)
    shutil.rmtree(work_dir, ignore_errors=True)
    if not failed:
        print("landing page test passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
