#!/usr/bin/env python3
"""The extension's signing page in headless Firefox ESR: web-ext (npm, kept in
a cache folder outside the source tree) loads the extension as a temporary
add-on, and the page is driven through Marionette, Firefox's remote protocol
(length-prefixed JSON over TCP). The page is walked through as in the
Chromium test (signing_page.walk), from a host not yet registered to signed
files and narrow windows.

Exits 77 (a skipped test for CTest) when Firefox ESR is not installed."""
import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import signing_page

SKIP = 77
WEB_EXT_VERSION = "10"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def find_firefox():
    for name in (os.environ.get("TAVRIN_FIREFOX"), "firefox-esr", "firefox"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def web_ext():
    """web-ext from npm, installed once into a cache folder of the user."""
    if os.environ.get("TAVRIN_WEB_EXT"):
        return os.environ["TAVRIN_WEB_EXT"]
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                         "tavrin-sign-tests", "web-ext-" + WEB_EXT_VERSION)
    binary = os.path.join(cache, "node_modules", ".bin", "web-ext")
    if not os.path.exists(binary):
        os.makedirs(cache, exist_ok=True)
        r = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", cache,
                            "web-ext@" + WEB_EXT_VERSION], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("npm install web-ext failed: " + r.stderr[-2000:])
    return binary


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Marionette:
    """WebDriver commands over Marionette: each message is its length in
    decimal, a colon and the JSON text; commands are [0, id, name, params],
    answers [1, id, error, result]."""

    def __init__(self, port, timeout):
        deadline = time.time() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
                break
            except OSError:
                if time.time() > deadline:
                    raise TimeoutError("Marionette did not open port %d" % port)
                time.sleep(0.2)
        self.buffer = b""
        self.next_id = 0
        self.read()  # the greeting

    def read(self):
        while b":" not in self.buffer:
            self.buffer += self._recv()
        length, _, rest = self.buffer.partition(b":")
        n = int(length)
        while len(rest) < n:
            rest += self._recv()
        self.buffer = rest[n:]
        return json.loads(rest[:n])

    def _recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("Marionette closed the connection")
        return chunk

    def call(self, name, params=None):
        self.next_id += 1
        text = json.dumps([0, self.next_id, name, params or {}]).encode("utf-8")
        self.sock.sendall(b"%d:" % len(text) + text)
        while True:
            answer = self.read()
            if answer[0] == 1 and answer[1] == self.next_id:
                if answer[2]:
                    raise RuntimeError("%s: %s" % (name, answer[2]))
                return answer[3]


class FirefoxPage:
    """The driver of signing_page.walk for a Firefox tab."""

    def __init__(self, marionette):
        self.m = marionette

    def js(self, body):
        return self.m.call("WebDriver:ExecuteScript", {"script": body, "args": []}).get("value")

    def element(self, selector):
        return self.m.call("WebDriver:FindElement", {"using": "css selector", "value": selector})["value"][ELEMENT]

    def set_file(self, selector, path):
        self.m.call("WebDriver:ElementSendKeys", {"id": self.element(selector), "text": path})

    def set_files(self, selector, paths):
        self.m.call("WebDriver:ElementSendKeys", {"id": self.element(selector), "text": "\n".join(paths)})

    def mouse(self, points, press):
        x, y = points[0]
        actions = [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport", "duration": 0},
                   {"type": "pointerDown", "button": 0}]
        actions += [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport", "duration": 50}
                    for x, y in points[1:]]
        actions.append({"type": "pointerUp", "button": 0})
        self.m.call("WebDriver:PerformActions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
        self.m.call("WebDriver:ReleaseActions")

    KEYS = {"ArrowDown": "\ue015", "ArrowUp": "\ue013", "ArrowLeft": "\ue012", "ArrowRight": "\ue014",
            "Enter": "\ue007", "Delete": "\ue017", "Tab": "\ue004"}
    ALT = "\ue00a"
    SHIFT = "\ue008"

    def key(self, name, alt=False, shift=False):
        value = self.KEYS[name]
        presses = [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        for flag, modifier in ((alt, self.ALT), (shift, self.SHIFT)):
            if flag:
                presses = [{"type": "keyDown", "value": modifier}] + presses + [{"type": "keyUp", "value": modifier}]
        self.m.call("WebDriver:PerformActions", {"actions": [{"type": "key", "id": "keyboard", "actions": presses}]})
        self.m.call("WebDriver:ReleaseActions")

    def type_into(self, selector, text):
        self.m.call("WebDriver:ElementSendKeys", {"id": self.element(selector), "text": text})

    def set_viewport(self, width, height):
        """Sizes the window so that the page gets width × height."""
        self.m.call("WebDriver:SetWindowRect", {"width": width, "height": height})
        inner = self.js("return [innerWidth, innerHeight];")
        self.m.call("WebDriver:SetWindowRect", {"width": 2 * width - inner[0], "height": 2 * height - inner[1]})

    def screenshot(self, path):
        data = self.m.call("WebDriver:TakeScreenshot", {"full": False})["value"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def check_toolbar_button(marionette, gecko_id, url, failures):
    """The toolbar button brings the open signing tab forward rather than
    opening another, and opens one when none is left."""
    marionette.call("Marionette:SetContext", {"value": "chrome"})
    try:
        def chrome(script):
            return marionette.call("WebDriver:ExecuteScript", {"script": script, "args": [url]}).get("value")
        signing_tabs = ("return gBrowser.tabs.filter(t => t.linkedBrowser.currentURI.spec === arguments[0])"
                        ".length;")
        # The add-on's toolbar button, run as its keyboard shortcut runs it.
        click = ("const {ExtensionParent} = ChromeUtils.importESModule("
                 "'resource://gre/modules/ExtensionParent.sys.mjs');"
                 " const extension = WebExtensionPolicy.getByID(%s).extension;"
                 " ExtensionParent.apiManager.global.browserActionFor(extension).triggerAction(window);"
                 " return true;" % json.dumps(gecko_id))
        chrome("gBrowser.selectedTab = gBrowser.addTrustedTab('about:blank'); return true;")
        tabs = chrome("return gBrowser.tabs.length;")
        chrome(click)
        chrome(click)
        deadline = time.time() + 10
        while chrome("return gBrowser.selectedBrowser.currentURI.spec;") != url and time.time() < deadline:
            time.sleep(0.2)
        failures.equal(chrome("return gBrowser.selectedBrowser.currentURI.spec;"), url,
                       "signing tab brought forward by the button")
        failures.equal(chrome(signing_tabs), 1, "signing tabs after two clicks on the button")
        failures.equal(chrome("return gBrowser.tabs.length;"), tabs, "tabs after two clicks on the button")
        chrome("for (const t of gBrowser.tabs.filter(t => t.linkedBrowser.currentURI.spec === arguments[0]))"
               " gBrowser.removeTab(t, {skipPermitUnload: true}); return true;")
        # Until the closed page is gone it may still answer the button's
        # question; a person cannot click that fast.
        while chrome(signing_tabs) != 0 and time.time() < deadline + 10:
            time.sleep(0.1)
        chrome(click)
        while chrome(signing_tabs) == 0 and time.time() < deadline + 10:
            time.sleep(0.2)
        failures.equal(chrome(signing_tabs), 1, "signing tab opened by the button when none was open")
    finally:
        marionette.call("Marionette:SetContext", {"value": "content"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--host-name", required=True)
    parser.add_argument("--register", required=True, help="the registration command")
    parser.add_argument("--manifests", required=True, help="manifests naming the extension")
    parser.add_argument("--extension", required=True, help="the extension's folder")
    parser.add_argument("--extension-id", required=True, help="add-on ID the manifests allow")
    parser.add_argument("--screenshots", required=True, help="folder for a PNG of each state of the page")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    firefox = find_firefox()
    if not firefox:
        print("SKIPPED: Firefox ESR is not installed (Debian package firefox-esr; "
              "scripts/install-deps.sh installs it)")
        return SKIP

    return signing_page.run_checks("tavrin-page-firefox-", exercise, firefox, args)


def exercise(firefox, args, work, failures):
    with open(os.path.join(args.extension, "manifest.json")) as f:
        gecko_id = json.load(f)["browser_specific_settings"]["gecko"]["id"]
    if not failures.equal(gecko_id, args.extension_id, "add-on ID in the extension's manifest"):
        return
    loader = web_ext()

    home = os.path.join(work, "home")
    tmp = os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, TMPDIR=tmp, MOZ_HEADLESS="1")
    signing_page.opener_stand_in(work, env)
    pki = signing_page.make_pki(os.path.join(work, "pki"))
    signing_page.make_user_store(home, pki)
    pdf = os.path.join(work, signing_page.PDF_NAME)
    signing_page.two_page_pdf(pdf)
    not_pdf = os.path.join(work, "notas.txt")
    signing_page.not_a_pdf(not_pdf)
    with open(pdf, "rb") as f:
        original = f.read()

    port = free_port()
    log_path = os.path.join(work, "web-ext.log")
    log = open(log_path, "wb")
    runner = subprocess.Popen(
        [loader, "run", "--source-dir", args.extension, "--firefox", firefox, "--no-reload", "--no-input",
         "--arg=--headless", "--arg=--marionette", "--arg=-remote-allow-system-access", "--arg=--width=1280", "--arg=--height=1000",
         "--pref=marionette.port=%d" % port,
         "--pref=intl.locale.requested=pt-BR"],
        env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        marionette = Marionette(port, 60)
        marionette.call("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": True}}})
        marionette.call("WebDriver:SetWindowRect", {"width": 1280, "height": 1000})
        page = FirefoxPage(marionette)
        # Marionette may not navigate a tab to an add-on's page: the browser
        # opens it, as the toolbar button does, once web-ext has installed
        # the add-on (after Firefox is up).
        before = set(marionette.call("WebDriver:GetWindowHandles"))
        marionette.call("Marionette:SetContext", {"value": "chrome"})
        deadline = time.time() + 60
        while True:
            url = marionette.call("WebDriver:ExecuteScript", {
                "script": "const p = WebExtensionPolicy.getByID(arguments[0]);"
                          " return p ? p.getURL('sign.html') : null;", "args": [gecko_id]}).get("value")
            if url:
                break
            if time.time() > deadline:
                raise TimeoutError("web-ext never installed the add-on")
            time.sleep(0.3)
        marionette.call("WebDriver:ExecuteScript", {"script": "gBrowser.selectedTab = gBrowser.addTrustedTab("
                                                              "arguments[0]); return true;", "args": [url]})
        marionette.call("Marionette:SetContext", {"value": "content"})
        tab = [h for h in marionette.call("WebDriver:GetWindowHandles") if h not in before]
        if not failures.equal(len(tab), 1, "tabs opened for the page"):
            return
        marionette.call("WebDriver:SwitchToWindow", {"handle": tab[0]})
        signing_page.wait_for(page, "return document.readyState === 'complete' &&"
                                    " document.getElementById('host-status') !== null;", "page loaded")

        downloads = os.path.join(home, "Downloads", "TavrinSign")
        manifest = os.path.join(home, ".mozilla", "native-messaging-hosts", args.host_name + ".json")

        def register():
            r = subprocess.run([args.register, "--manifests", args.manifests], env=env, capture_output=True,
                               text=True)
            failures.equal(r.returncode, 0, "registration (%s)" % r.stderr.strip())
            with open(manifest) as f:
                failures.equal(json.load(f)["allowed_extensions"], [gecko_id],
                               "allowed_extensions of the registered host")
            return signing_page.relay_host(manifest, args.host, work)

        paths = {"pdf": pdf, "pfx": pki["pfx"], "short_pfx": pki["short_pfx"], "not_pdf": not_pdf}
        placement, saved = signing_page.walk(page, paths, downloads, register, page.set_viewport, failures,
                                             args.screenshots)
        for label, path in zip(("PFX", "store"), saved):
            signing_page.check_saved(path, original, pki, work, placement, failures, label)
        check_toolbar_button(marionette, gecko_id, url, failures)
    finally:
        # web-ext ends Firefox on SIGINT (SIGTERM would leave Firefox running).
        runner.send_signal(signal.SIGINT)
        try:
            runner.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(runner.pid, signal.SIGKILL)
            runner.wait()
        log.close()
        if failures.items:
            print(open(log_path, errors="replace").read()[-3000:])


if __name__ == "__main__":
    sys.exit(main())
