#!/usr/bin/env python3
"""The extension's signing page in headless Chromium, driven through the
DevTools protocol (a WebSocket client of the standard library): the page is
opened before the host is registered, then walked through as a person uses
it (signing_page.walk) with the host registered behind a relay in a
throw-away home; the saved files are checked with pdfsig, qpdf and openssl,
and the stamp's rectangle against where the mouse put it. Last, the
toolbar button brings the open signing tab forward instead of opening
another.

Exits 77 (a skipped test for CTest) when Chromium is not installed."""
import argparse
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import time
import urllib.parse

import signing_page
from chromium_test import extension_id, find_chromium

SKIP = 77


class WebSocket:
    """A client text WebSocket (RFC 6455), enough for the DevTools protocol."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=120)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (parts.path, parts.hostname, parts.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("WebSocket handshake cut")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("WebSocket handshake refused: %r" % head)

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("WebSocket closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode("utf-8")
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise ConnectionError("WebSocket closed by the browser")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode("utf-8")


class DevTools:
    """Commands of the DevTools protocol over the browser's WebSocket, with
    flattened sessions for pages."""

    def __init__(self, url):
        self.ws = WebSocket(url)
        self.next_id = 0

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            answer = json.loads(self.ws.recv())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer["result"]


class ChromiumPage:
    """The driver of signing_page.walk for a Chromium tab."""

    def __init__(self, devtools, session):
        self.dt = devtools
        self.session = session

    def call(self, method, params=None):
        return self.dt.call(method, params, self.session)

    def js(self, body):
        result = self.call("Runtime.evaluate", {"expression": "(() => { %s })()" % body,
                                                "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s\n%s" % (result["exceptionDetails"], body))
        return result["result"].get("value")

    def set_file(self, selector, path):
        root = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.call("DOM.setFileInputFiles", {"nodeId": node, "files": [path]})

    def set_files(self, selector, paths):
        root = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.call("DOM.setFileInputFiles", {"nodeId": node, "files": list(paths)})

    def mouse(self, points, press):
        x, y = points[0]
        self.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        self.call("Input.dispatchMouseEvent", {"type": "mousePressed", "x": x, "y": y, "button": "left",
                                               "buttons": 1, "clickCount": 1})
        for x, y in points[1:]:
            self.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y, "button": "left",
                                                   "buttons": 1})
        self.call("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": x, "y": y, "button": "left",
                                               "buttons": 0, "clickCount": 1})

    KEYS = {"ArrowDown": 40, "ArrowUp": 38, "ArrowLeft": 37, "ArrowRight": 39, "Enter": 13, "Delete": 46, "Tab": 9}

    def key(self, name, alt=False, shift=False):
        code = self.KEYS[name]
        common = {"key": name, "code": name, "windowsVirtualKeyCode": code, "nativeVirtualKeyCode": code,
                  "modifiers": (1 if alt else 0) | (8 if shift else 0)}
        self.call("Input.dispatchKeyEvent", {"type": "rawKeyDown", **common})
        if name == "Enter":
            self.call("Input.dispatchKeyEvent", {"type": "char", "text": "\r", **common})
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", **common})

    def type_into(self, selector, text):
        self.js("document.querySelector(%s).focus(); return true;" % json.dumps(selector))
        self.call("Input.insertText", {"text": text})

    def set_viewport(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                         "deviceScaleFactor": 1, "mobile": False})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def signing_tabs(devtools, url):
    return [t["targetId"] for t in devtools.call("Target.getTargets")["targetInfos"]
            if t["type"] == "page" and t["url"] == url]


def check_toolbar_button(devtools, page_target, ext_id, url, failures):
    """The toolbar button brings the open signing tab forward rather than
    opening another, and opens one when none is left."""
    devtools.call("Target.createTarget", {"url": "about:blank"})
    # The action runs on a tab target (not the page target inside it).
    tabs = devtools.call("Target.getTargets", {"filter": [{"type": "tab"}]})["targetInfos"]
    other = next(t["targetId"] for t in tabs if t["url"] == "about:blank")
    pages = len([t for t in devtools.call("Target.getTargets")["targetInfos"] if t["type"] == "page"])
    for _ in range(2):
        devtools.call("Extensions.triggerAction", {"id": ext_id, "targetId": other})
    page = ChromiumPage(devtools, devtools.call("Target.attachToTarget", {"targetId": page_target,
                                                                         "flatten": True})["sessionId"])
    signing_page.wait_for(page, "return document.visibilityState === 'visible';", "signing tab brought forward", 10)
    failures.equal(signing_tabs(devtools, url), [page_target], "signing tabs after two clicks on the button")
    failures.equal(len([t for t in devtools.call("Target.getTargets")["targetInfos"] if t["type"] == "page"]), pages,
                   "tabs after two clicks on the button")
    devtools.call("Target.closeTarget", {"targetId": page_target})
    # Until the closed page is gone it may still answer the button's question
    # and be brought forward as it closes; a person cannot click that fast.
    deadline = time.time() + 10
    while signing_tabs(devtools, url) and time.time() < deadline:
        time.sleep(0.1)
    devtools.call("Extensions.triggerAction", {"id": ext_id, "targetId": other})
    deadline = time.time() + 10
    while not signing_tabs(devtools, url) and time.time() < deadline:
        time.sleep(0.2)
    failures.equal(len(signing_tabs(devtools, url)), 1, "signing tab opened by the button when none was open")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--host-name", required=True)
    parser.add_argument("--register", required=True, help="the registration command")
    parser.add_argument("--manifests", required=True, help="manifests naming the extension")
    parser.add_argument("--extension", required=True, help="the extension's folder")
    parser.add_argument("--extension-id", required=True, help="ID the manifests allow")
    parser.add_argument("--screenshots", required=True, help="folder for a PNG of each state of the page")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    chromium = find_chromium()
    if not chromium:
        print("SKIPPED: Chromium is not installed (Debian package chromium; scripts/install-deps.sh installs it)")
        return SKIP

    return signing_page.run_checks("tavrin-page-chromium-", exercise, chromium, args)


def exercise(chromium, args, work, failures):
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("LOCALAPPDATA", "DBUS_SESSION_BUS_ADDRESS")}
    env["HOME"] = home
    ext_id = extension_id(os.path.join(args.extension, "manifest.json"))
    if not failures.equal(ext_id, args.extension_id, "extension ID from its key"):
        return
    signing_page.opener_stand_in(work, env)
    pki = signing_page.make_pki(os.path.join(work, "pki"))
    signing_page.make_user_store(home, pki)
    pdf = os.path.join(work, signing_page.PDF_NAME)
    signing_page.two_page_pdf(pdf)
    not_pdf = os.path.join(work, "notas.txt")
    signing_page.not_a_pdf(not_pdf)
    with open(pdf, "rb") as f:
        original = f.read()

    profile = os.path.join(home, ".config", "chromium")
    log = open(os.path.join(work, "chromium.log"), "wb")
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--user-data-dir=" + profile, "--remote-debugging-port=0",
         "--window-size=1280,1000", "--lang=pt-BR", "--enable-unsafe-extension-debugging",
         "--load-extension=" + args.extension, "--disable-extensions-except=" + args.extension, "about:blank"],
        env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.time() + 30
        while not (os.path.exists(port_file) and len(open(port_file).read().split("\n")) >= 2):
            if time.time() > deadline or browser.poll() is not None:
                raise TimeoutError("Chromium gave no DevTools port")
            time.sleep(0.1)
        port, path = open(port_file).read().split("\n")[:2]
        devtools = DevTools("ws://127.0.0.1:%s%s" % (port, path))
        url = "chrome-extension://%s/sign.html" % ext_id
        target = devtools.call("Target.createTarget", {"url": url})["targetId"]
        session = devtools.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = ChromiumPage(devtools, session)
        page.call("Runtime.enable")
        signing_page.wait_for(page, "return document.readyState === 'complete' && location.href;", "page loaded")

        downloads = os.path.join(home, "Downloads", "TavrinSign")
        manifest = os.path.join(profile, "NativeMessagingHosts", args.host_name + ".json")

        def register():
            r = subprocess.run([args.register, "--manifests", args.manifests], env=env, capture_output=True,
                               text=True)
            failures.equal(r.returncode, 0, "registration (%s)" % r.stderr.strip())
            return signing_page.relay_host(manifest, args.host, work)

        paths = {"pdf": pdf, "pfx": pki["pfx"], "short_pfx": pki["short_pfx"], "not_pdf": not_pdf}
        placement, saved = signing_page.walk(page, paths, downloads, register, page.set_viewport, failures,
                                             args.screenshots)
        for label, path in zip(("PFX", "store"), saved):
            signing_page.check_saved(path, original, pki, work, placement, failures, label)
        check_toolbar_button(devtools, target, ext_id, url, failures)
    finally:
        browser.terminate()
        try:
            browser.wait(15)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        log.close()
        if failures.items:
            print(open(os.path.join(work, "chromium.log"), errors="replace").read()[-3000:])


if __name__ == "__main__":
    sys.exit(main())
