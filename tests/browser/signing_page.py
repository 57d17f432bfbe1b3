"""The signing page of the extension driven like a person would, in any
browser: a driver (DevTools protocol for Chromium, Marionette for Firefox)
runs scripts in the page, picks files, drags with the mouse and presses keys.
This module holds what both browser tests share: the fixtures (a two-page
PDF whose second page is turned and cropped, a throw-away CA with a signer
PFX, an NSS database as the user's certificate store), the walk through the
page, and the checks of the saved files (pdfsig, qpdf --check, openssl cms,
and the stamp's /Rect against where it was dragged)."""
import json
import os
import re
import subprocess
import shutil
import tempfile
import time
import traceback

from pdf_bytes import pdf_of

PFX_PASSWORD = "senha-do-teste-4821"
SIGNER_CN = "MARIA TESTE:22233344455"
EXPIRED_CN = "JOSE VENCIDO:33344455566"
# The second page as the fixture makes it: cropped, and turned a quarter.
PAGE2_CROP = (10.0, 20.0, 602.0, 772.0)
PAGE2_ROTATE = 90
PDF_NAME = "contrato de teste.pdf"


class Failures:
    def __init__(self):
        self.items = []

    def check(self, condition, what):
        if not condition:
            self.items.append(what)
            print("FAILED:", what, flush=True)
        return condition

    def equal(self, got, want, what):
        return self.check(got == want, "%s: got %r, want %r" % (what, got, want))


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def run_checks(prefix, exercise, browser, args):
    """Runs exercise(browser, args, work, failures) in a new work folder
    (kept with --keep), a step that raised counted as a failure; prints the
    run time and the failures. Returns the exit code."""
    failures = Failures()
    work = tempfile.mkdtemp(prefix=prefix)
    started = time.time()
    try:
        exercise(browser, args, work, failures)
    except Exception as e:  # a step that never came: reported with the rest
        traceback.print_exc()
        failures.check(False, "%s: %s" % (type(e).__name__, e))
    finally:
        if args.keep:
            print("work folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("run time: %.1f s" % (time.time() - started))
    print("%d failed" % len(failures.items) if failures.items else "all checks passed")
    return 1 if failures.items else 0


# ---------------------------------------------------------------- fixtures

def two_page_pdf(path):
    """Page 1 upright A4; page 2 a Letter page with a crop box and /Rotate 90,
    so the displayed page is landscape and its top-left corner is not the
    page's."""
    def text_page(lines):
        ops = ["BT /F1 28 Tf 60 700 Td"] + ["(%s) Tj 0 -40 Td" % l for l in lines] + ["ET",
               "0.8 0.1 0.1 RG 4 w 30 30 535 782 re S"]
        return "\n".join(ops).encode("latin-1")
    c1 = text_page(["Contrato de teste", "Pagina 1"])
    c2 = text_page(["Pagina 2 (girada)", "Anexo"])
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>"
        b" /Contents 6 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [%g %g %g %g] /Rotate %d"
        b" /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>" % (*PAGE2_CROP, PAGE2_ROTATE),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d >>\nstream\n" % len(c1) + c1 + b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(c2) + c2 + b"\nendstream",
    ]
    with open(path, "wb") as f:
        f.write(pdf_of(bodies))


def make_pki(folder):
    """A throw-away CA, an ICP-Brasil-like signer in a PFX, and an expired
    certificate of the same CA (no key anywhere)."""
    os.makedirs(folder, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "30",
            "-subj", "/C=BR/O=ICP-Brasil/OU=Teste/CN=AC Teste da Pagina")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("keyUsage=critical,digitalSignature,nonRepudiation\n")
    for name, cn, days in (("user", SIGNER_CN, "30"), ("old", EXPIRED_CN, "-1")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/C=BR/O=ICP-Brasil/OU=Pessoa Fisica A1/CN=" + cn)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".crt", "-days", days, "-extfile", "ext.cnf")
    openssl("pkcs12", "-export", "-inkey", "user.key", "-in", "user.crt", "-certfile", "ca.crt",
            "-out", "user.pfx", "-passout", "pass:" + PFX_PASSWORD)
    return {k: os.path.join(folder, v) for k, v in
            (("ca", "ca.crt"), ("pfx", "user.pfx"), ("expired", "old.crt"))}


def make_user_store(home, pki):
    """$HOME/.pki/nssdb, the Linux host's "CurrentUser" store: the signer with
    its key (from the PFX) and the expired certificate alone."""
    db = "sql:" + os.path.join(home, ".pki", "nssdb")
    os.makedirs(os.path.join(home, ".pki", "nssdb"))
    subprocess.run(["certutil", "-N", "-d", db, "--empty-password"], check=True, capture_output=True)
    subprocess.run(["pk12util", "-i", pki["pfx"], "-d", db, "-W", PFX_PASSWORD], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", db, "-n", "vencido", "-t", ",,", "-i", pki["expired"]],
                   check=True, capture_output=True)


# ---------------------------------------------------------------- checks of a saved file

def signature_parts(data):
    """The last signature's signed bytes and its CMS DER."""
    ranges = list(re.finditer(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data))
    if not ranges:
        return None, None
    a, b, c, d = (int(x) for x in ranges[-1].groups())
    content = data[a:a + b] + data[c:c + d]
    gap = data[a + b:c].strip(b"<>")
    der = bytes.fromhex(gap.decode("ascii"))
    # DER length of the outer element; the rest is padding.
    if der[1] & 0x80:
        n = der[1] & 0x7F
        der = der[:2 + n + int.from_bytes(der[2:2 + n], "big")]
    else:
        der = der[:2 + der[1]]
    return content, der


def qpdf_objects(path):
    r = run(["qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", path])
    doc = json.loads(r.stdout)
    objects = doc["qpdf"][1]
    pages = [p["object"] for p in doc["pages"]]
    return objects, pages


def stamp_widget(path):
    """(page index, /Rect) of the signature widget, from qpdf's view of the file."""
    objects, pages = qpdf_objects(path)
    for key, obj in objects.items():
        value = obj.get("value") if isinstance(obj, dict) else None
        if not isinstance(value, dict) or value.get("/FT") != "/Sig" or "/Rect" not in value:
            continue
        ref = key[4:] if key.startswith("obj:") else key
        page = None
        for i, page_ref in enumerate(pages):
            page_obj = objects.get("obj:" + page_ref, {}).get("value", {})
            annots = page_obj.get("/Annots", [])
            if isinstance(annots, str):
                annots = objects.get("obj:" + annots, {}).get("value", [])
            if ref in annots:
                page = i
        return page, [float(v) for v in value["/Rect"]]
    return None, None


def expected_rect(placement, crop, rotate):
    """Where the host must put a stamp placed at fractions of the displayed
    page: the displayed page turned back onto the page's own coordinates."""
    cx0, cy0, cx1, cy1 = crop
    cw, ch = cx1 - cx0, cy1 - cy0

    def to_page(u, v):
        return {0: (cx0 + u * cw, cy1 - v * ch), 90: (cx0 + v * cw, cy0 + u * ch),
                180: (cx1 - u * cw, cy0 + v * ch), 270: (cx1 - v * cw, cy1 - u * ch)}[rotate]
    x0, y0 = to_page(placement["x"], placement["y"])
    x1, y1 = to_page(placement["x"] + placement["w"], placement["y"] + placement["h"])
    return [min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)]


def check_saved(path, original, pki, work, placement, failures, label):
    if not failures.check(os.path.isfile(path), "%s: signed file at %s" % (label, path)):
        return
    with open(path, "rb") as f:
        data = f.read()
    failures.check(data.startswith(original), "%s: signed file keeps the original bytes" % label)
    r = run(["qpdf", "--check", path])
    failures.equal(r.returncode, 0, "%s: qpdf --check (%s)" % (label, r.stdout[-400:]))

    db = os.path.join(work, "trust-nssdb")
    if not os.path.isdir(db):
        os.makedirs(db)
        subprocess.run(["certutil", "-N", "-d", "sql:" + db, "--empty-password"], check=True, capture_output=True)
        subprocess.run(["certutil", "-A", "-d", "sql:" + db, "-n", "ca", "-t", "CT,C,C", "-i", pki["ca"]],
                       check=True, capture_output=True)
    r = run(["pdfsig", "-nssdir", "sql:" + db, path])
    report = r.stdout + r.stderr
    failures.check("Signature is Valid." in report and "Total document signed" in report
                   and "Certificate is Trusted." in report, "%s: pdfsig verdict: %s" % (label, report))
    failures.check(SIGNER_CN.split(":")[0] in report, "%s: pdfsig names the signer" % label)

    content, der = signature_parts(data)
    if failures.check(der is not None, "%s: /ByteRange and /Contents found" % label):
        with open(os.path.join(work, "sig.der"), "wb") as f:
            f.write(der)
        with open(os.path.join(work, "content.bin"), "wb") as f:
            f.write(content)
        r = run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", os.path.join(work, "sig.der"),
                 "-content", os.path.join(work, "content.bin"), "-CAfile", pki["ca"], "-purpose", "any",
                 "-out", "/dev/null"])
        failures.equal(r.returncode, 0, "%s: openssl cms -verify (%s)" % (label, r.stderr.strip()[-300:]))

    page, rect = stamp_widget(path)
    failures.equal(page, placement["page"], "%s: page of the stamp" % label)
    want = expected_rect(placement, PAGE2_CROP, PAGE2_ROTATE)
    failures.check(rect is not None and all(abs(a - b) <= 1.0 for a, b in zip(rect, want)),
                   "%s: stamp /Rect %r, dragged to %r" % (label, rect, [round(v, 2) for v in want]))


# ---------------------------------------------------------------- the walk through the page

def wait_for(driver, body, what, timeout=60):
    """Polls a script (a function body returning a value) until it gives
    something true; returns it."""
    deadline = time.time() + timeout
    value = None
    while time.time() < deadline:
        try:
            value = driver.js(body)
        except RuntimeError as e:  # the page is still loading, or reloading
            value = "%s" % e
            time.sleep(0.1)
            continue
        if value:
            return value
        time.sleep(0.1)
    raise TimeoutError("%s (last value %r)" % (what, value))


def text_of(driver, element_id):
    return driver.js("const e = document.getElementById(%s); return e.hidden ? null : e.textContent.trim();"
                     % json.dumps(element_id))


def center_of(driver, selector):
    return driver.js("const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
                     "const r = e.getBoundingClientRect(); return [Math.round(r.left + r.width / 2),"
                     " Math.round(r.top + r.height / 2)];" % json.dumps(selector))


def click(driver, selector):
    x, y = center_of(driver, selector)
    driver.mouse([(x, y)], press=True)


def walk(driver, paths, downloads, failures, screenshot, with_store):
    """Signs the fixture PDF through the page: page 2, a dragged stamp moved
    with the keyboard, a wrong then the right PFX password, and (with_store)
    the certificate of the user's store. Returns the placement made and the
    saved files, in signing order."""
    wait_for(driver, "return /conectado/.test(document.getElementById('host-status').textContent);",
             "page connected to the host")
    wait_for(driver, "return document.getElementById('certs-status').textContent;", "certificate list")

    driver.set_file("#pdf-input", paths["pdf"])
    wait_for(driver, "return /2 páginas/.test(document.getElementById('pdf-summary').textContent) &&"
                     " !document.getElementById('preview-image').hidden;", "PDF read and page 1 shown")
    failures.equal(driver.js("return document.getElementById('page-total').textContent;"), "de 2", "page count")

    click(driver, "#page-next")
    wait_for(driver, "const p = document.getElementById('preview'); const i = document.getElementById('preview-image');"
                     " return document.getElementById('page-number').value === '2' &&"
                     " p.getAttribute('aria-busy') === 'false' && i.complete && i.naturalWidth > i.naturalHeight;",
             "page 2 (landscape as displayed) shown")
    failures.equal(text_of(driver, "preview-placeholder"), None, "page 2 is a real preview, not the placeholder")

    # Drag from 20%/30% to 62%/52% of the displayed page, on whole pixels.
    box = driver.js("const i = document.getElementById('preview-image'); i.scrollIntoView({block: 'center'});"
                    "const r = i.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")
    left, top, width, height = box
    start = (round(left + 0.20 * width), round(top + 0.30 * height))
    end = (round(left + 0.62 * width), round(top + 0.52 * height))
    driver.mouse([start, ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2), end], press=True)
    u0, v0 = (start[0] - left) / width, (start[1] - top) / height
    u1, v1 = (end[0] - left) / width, (end[1] - top) / height
    # Two steps down with the arrow keys: 2% of the page height.
    driver.js("document.getElementById('preview').focus(); return true;")
    driver.key("ArrowDown")
    driver.key("ArrowDown")
    placement = {"page": 1, "x": u0, "y": v0 + 0.02, "w": u1 - u0, "h": v1 - v0}
    status = driver.js("return document.getElementById('stamp-status').textContent;")
    failures.check("página 2" in status and "%d%% do topo" % round(placement["y"] * 100) in status,
                   "stamp status after dragging and two arrow steps: %r" % status)
    stamp = driver.js("const s = document.getElementById('stamp'); return s.hidden ? null :"
                      " [s.style.left, s.style.top];")
    failures.check(stamp is not None, "stamp drawn on the preview")
    # Page 1 and back: the stamp stays where it was put.
    click(driver, "#page-prev")
    wait_for(driver, "return document.getElementById('page-number').value === '1' &&"
                     " document.getElementById('stamp').hidden;", "page 1 shown without the stamp")
    click(driver, "#page-next")
    wait_for(driver, "return document.getElementById('page-number').value === '2' &&"
                     " !document.getElementById('stamp').hidden;", "page 2 shown with its stamp again")
    failures.equal(driver.js("const s = document.getElementById('stamp'); return [s.style.left, s.style.top];"),
                   stamp, "stamp position after changing page")

    click(driver, "#mode-pfx")
    driver.set_file("#pfx-input", paths["pfx"])
    saved = []

    # A wrong password: the host's text, and an empty password field.
    driver.type_into("#pfx-password", "senha errada")
    click(driver, "#sign")
    error = wait_for(driver, "return !document.getElementById('sign').disabled && "
                             "document.getElementById('error').hidden === false &&"
                             " document.getElementById('error').textContent;", "wrong password answered")
    failures.equal(error, "Senha do PFX incorreta.", "error shown for a wrong PFX password")
    failures.equal(driver.js("return document.getElementById('pfx-password').value;"), "",
                   "password field emptied after a failed attempt")

    driver.type_into("#pfx-password", PFX_PASSWORD)
    driver.screenshot(screenshot)
    # Whether the page showed its busy state, with the sign button off, while the host worked.
    driver.js("window.__sawBusy = false; new MutationObserver(() => { if (!document.getElementById('busy').hidden"
              " && document.getElementById('sign').disabled) window.__sawBusy = true; })"
              ".observe(document.getElementById('busy'), {attributes: true}); return true;")
    click(driver, "#sign")
    name = wait_for(driver, "return !document.getElementById('result').hidden &&"
                            " document.getElementById('result-file').textContent;", "PFX signature saved")
    failures.equal(name, "contrato de teste_assinado.pdf", "saved file's name shown")
    failures.check(driver.js("return window.__sawBusy;"), "busy state shown while signing")
    failures.equal(text_of(driver, "result-folder"), downloads, "saved file's folder shown")
    failures.equal(text_of(driver, "error"), None, "no error after signing")
    failures.equal(driver.js("return document.getElementById('pfx-password').value;"), "",
                   "password field emptied after signing")
    saved.append(os.path.join(downloads, name))

    if with_store:
        click(driver, "#mode-store")
        certs = driver.js("return [...document.querySelectorAll('#cert-list .cert')].map(c => "
                          "({text: c.textContent, disabled: c.querySelector('input').disabled,"
                          " id: c.querySelector('input').id}));")
        signer = [c for c in certs if SIGNER_CN in c["text"]]
        expired = [c for c in certs if EXPIRED_CN in c["text"]]
        if failures.check(len(signer) == 1 and len(expired) == 1, "store certificates listed: %r" % certs):
            failures.check(not signer[0]["disabled"] and "ICP-Brasil" in signer[0]["text"]
                           and "CurrentUser" in signer[0]["text"], "signer selectable, marked ICP-Brasil: %r"
                           % signer[0])
            failures.check(expired[0]["disabled"] and "Vencido em" in expired[0]["text"],
                           "expired certificate shown, not selectable, with the reason: %r" % expired[0])
            click(driver, "#" + signer[0]["id"])
            click(driver, "#sign")
            name = wait_for(driver, "return !document.getElementById('sign').disabled &&"
                                    " !document.getElementById('result').hidden &&"
                                    " document.getElementById('result-file').textContent;", "store signature saved")
            failures.equal(name, "contrato de teste_assinado (2).pdf", "second saved file's name")
            failures.equal(text_of(driver, "error"), None, "no error after signing with the store")
            saved.append(os.path.join(downloads, name))
    return placement, saved



def check_missing_host(driver, reload, failures):
    """After the host was unregistered: a fresh page says what to install,
    with the browser's own reason."""
    reload()
    detail = wait_for(driver, "const m = document.getElementById('host-missing');"
                              " return !m.hidden && m.textContent;", "missing host explained", 30)
    reason = driver.js("return document.getElementById('host-missing-detail').textContent;")
    failures.check("tavrin-sign-host" in detail and re.match(r"Mensagem do navegador: \S", reason or ""),
                   "missing host: what to install (%r) and the browser's reason (%r)" % (detail, reason))
