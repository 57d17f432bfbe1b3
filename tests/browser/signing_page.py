"""The signing page of the extension driven like a person would, in any
browser: a driver (DevTools protocol for Chromium, Marionette for Firefox)
runs scripts in the page, picks files, drags with the mouse and presses keys.
This module holds what both browser tests share: the fixtures (a two-page
PDF whose second page is turned and cropped, a throw-away CA with a signer
PFX, an NSS database as the user's certificate store), the walk through the
page's states with a screenshot of each (a host not yet registered, a
refused file after a good one, the stamp placed, moved and resized by mouse
and keyboard, a slow host, a host that ends mid-signature, narrow windows),
and the checks of the saved files (pdfsig, qpdf --check, openssl cms, the
stamp's /Rect against where it was placed, its lines against the preview's).
"""
import base64
import json
import os
import re
import subprocess
import sys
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
    # A 1024-bit RSA key, which the AD-RB policy refuses (it admits ECDSA).
    openssl("req", "-newkey", "rsa:1024", "-nodes", "-keyout", "short.key",
            "-out", "short.csr", "-subj", "/C=BR/O=Teste/CN=CHAVE CURTA:44455566677")
    openssl("x509", "-req", "-in", "short.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "short.crt", "-days", "30", "-extfile", "ext.cnf")
    openssl("pkcs12", "-export", "-inkey", "short.key", "-in", "short.crt", "-out", "short.pfx",
            "-passout", "pass:" + PFX_PASSWORD)
    return {k: os.path.join(folder, v) for k, v in
            (("ca", "ca.crt"), ("pfx", "user.pfx"), ("expired", "old.crt"), ("short_pfx", "short.pfx"))}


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


def js_value(driver, expression):
    return driver.js("return %s;" % expression)


def placement_shown(driver):
    """The placement the page holds, read back from the stamp's box."""
    box = driver.js("const s = document.getElementById('stamp'); return s.hidden ? null :"
                    " [s.style.left, s.style.top, s.style.width, s.style.height];")
    if not box:
        return None
    x, y, w, h = (float(v.rstrip("%")) / 100 for v in box)
    return {"x": x, "y": y, "w": w, "h": h}


def image_box(driver):
    return driver.js("const i = document.getElementById('preview-image'); i.scrollIntoView({block: 'center'});"
                     "const r = i.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")


def close(a, b, tolerance):
    return a is not None and b is not None and all(abs(a[k] - b[k]) <= tolerance for k in ("x", "y", "w", "h"))


def relay_host(manifest, host, work):
    """Puts host_relay.py in front of the real host in a registered manifest;
    returns the control file that tells it to delay or to end."""
    control = os.path.join(work, "relay-control.json")
    script = os.path.join(work, "relay-host.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nexec %s %s --host %s --control %s \"$@\"\n" % (
            sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_relay.py"), host, control))
    os.chmod(script, 0o755)
    with open(manifest) as f:
        registered = json.load(f)
    registered["path"] = script
    with open(manifest, "w") as f:
        json.dump(registered, f)
    return control


def set_relay(control, rules):
    with open(control, "w") as f:
        json.dump(rules, f)


class Shots:
    """Screenshots of each state, numbered in the order taken."""

    def __init__(self, driver, folder):
        self.driver, self.folder, self.n = driver, folder, 0
        os.makedirs(folder, exist_ok=True)

    def __call__(self, name):
        self.n += 1
        self.driver.screenshot(os.path.join(self.folder, "%02d-%s.png" % (self.n, name)))


def check_host_missing_then_registered(driver, register, failures, shot):
    """The page opened before the host is registered: it says so, with this
    system's instructions only, and keeps the steps out of reach; once the
    host is registered, "Tentar de novo" is enough."""
    wait_for(driver, "return !document.getElementById('host-missing').hidden &&"
                     " !/Procurando/.test(document.getElementById('certs-status').textContent);",
             "missing host explained and the certificate search settled", 30)
    shown = driver.js("return [...document.querySelectorAll('#host-missing [data-os]')].filter(e => !e.hidden)"
                      ".map(e => e.dataset.os);")
    failures.equal(shown, ["linux"], "instructions shown for this system only")
    failures.check(js_value(driver, "document.getElementById('steps').inert"), "steps out of reach without a host")
    failures.equal(js_value(driver, "document.getElementById('host-status').dataset.state"), "missing",
                   "header says the host is missing")
    detail = text_of(driver, "host-missing-detail")
    failures.check(re.match(r"Mensagem do navegador: \S", detail or ""), "browser's reason under Detalhes: %r" % detail)
    body = js_value(driver, "document.getElementById('host-missing').innerText")
    failures.check("reinici" not in body and "feche e abra" not in body, "no advice to restart the browser")
    shot("host-missing")
    register()
    click(driver, "#host-retry")
    wait_for(driver, "return document.getElementById('host-status').dataset.state === 'connected' &&"
                     " /pronto/.test(document.getElementById('certs-status').textContent);",
             "connected after 'Tentar de novo', certificates listed", 30)
    failures.check(not js_value(driver, "document.getElementById('steps').inert"), "steps usable once connected")


def check_profile_choice(driver, failures, shot):
    """The signature's format: PAdES, once chosen, is still chosen when
    the page is opened again; AD-RB is offered today and
    disabled, with the reason, outside its policy's period."""
    labels = driver.js("return [...document.querySelectorAll('#profile-choice label')].filter(l => !l.hidden)"
                       ".map(l => l.textContent.replace(/\\s+/g, ' ').trim());")
    failures.equal(len(labels), 3, "signature formats offered without a time-stamp: %r" % labels)
    failures.check([l.endswith("(recomendado)") for l in labels] == [True, False, False],
                   "the default form, and only it, recommended: %r" % labels)
    text = js_value(driver, "document.getElementById('profile-choice').textContent")
    failures.check("Qual escolher?" in text and not re.search(r"Poppler|OpenSSL|NSS|ETSI", text),
                   "a short note on which to choose, no library names: %r" % text)
    click(driver, "#profile-pades")
    failures.check(js_value(driver, "document.getElementById('profile-pades').checked"), "PAdES chosen")
    driver.js("setTimeout(() => location.reload(), 50); return true;")
    time.sleep(0.5)
    wait_for(driver, "return document.readyState === 'complete' && document.getElementById('profile-pades') &&"
                     " document.getElementById('profile-pades').checked &&"
                     " /pronto/.test(document.getElementById('certs-status').textContent);",
             "PAdES still chosen after reopening", 30)
    failures.check(not js_value(driver, "document.getElementById('profile-ad-rb').disabled"),
                   "AD-RB offered inside its policy's period")
    shown = driver.js("return import('./profile.js').then(m => { m.renderProfiles(new Date('2037-10-23T12:00:00Z'));"
                      " const r = document.getElementById('profile-ad-rb'); return [r.disabled,"
                      " document.getElementById('profile-ad-rb-problem').textContent,"
                      " document.getElementById('profile-pades').checked]; });")
    failures.check(shown[0] and "22/10/2037" in shown[1] and shown[2],
                   "AD-RB disabled with its reason after the policy's period, PAdES kept: %r" % shown)
    driver.js("document.getElementById('profile-choice').scrollIntoView({block: 'center'}); return true;")
    shot("profile-ad-rb-unavailable")
    driver.js("return import('./profile.js').then(m => { m.renderProfiles(); return true; });")


def check_certificates(driver, failures):
    """The user's own signing certificate first and chosen; CA and expired
    certificates apart, in a closed group. Its name says "O=ICP-Brasil" but
    its CA is a throw-away one: no ICP-Brasil label, nor on its stamp."""
    own = driver.js("return [...document.querySelectorAll('#cert-list .cert input')].map(i => ({checked: i.checked,"
                    " name: document.getElementById(i.getAttribute('aria-labelledby')).textContent,"
                    " text: i.closest('.cert').textContent,"
                    " badges: [...i.closest('.cert').querySelectorAll('.badge')].map(b => b.textContent)}));")
    failures.check(len(own) == 1 and own[0]["checked"] and own[0]["name"] == "MARIA TESTE",
                   "one own certificate, preselected, named without its digits: %r" % own)
    if own:
        text = own[0]["text"]
        # Its name claims ICP-Brasil, but its CA is a test CA: no ICP-Brasil badge.
        failures.check("CPF 222.333.444-55" in text and "ICP-Brasil" not in text
                       and "Certificados deste usuário" in text
                       and "CurrentUser" not in text, "own certificate's details: %r" % text)
        failures.equal(own[0]["badges"], [], "no ICP-Brasil label for a name that claims it under an untrusted CA")
    others = driver.js("return [document.getElementById('cert-others').open,"
                       " [...document.querySelectorAll('#cert-others-list .cert')].map(c => c.textContent)];")
    failures.check(others[0] is False and len(others[1]) == 2
                   and any("JOSE VENCIDO" in t and "Vencido em" in t for t in others[1])
                   and any("AC Teste da Pagina" in t for t in others[1]),
                   "CA and expired certificates in a closed 'Outros certificados': %r" % others)


def check_no_store(driver, home, failures, shot):
    """A user who never installed a certificate has no certificate database:
    the page says "nenhum certificado instalado", never the system's error
    with its path."""
    db = os.path.join(home, ".pki", "nssdb")
    os.rename(db, db + ".away")
    try:
        click(driver, "#certs-refresh")
        said = wait_for(driver, "const s = document.getElementById('certs-status').textContent;"
                                " return !/Procurando/.test(s) && [s, document.getElementById('certs-detail')"
                                ".textContent];", "certificates searched without a database")
        failures.check("Nenhum certificado instalado" in said[0] and ".pki" not in said[1] + said[0]
                       and "No such file" not in said[1], "a missing store said simply: %r" % said)
        failures.check(js_value(driver, "document.getElementById('certs-details').hidden"),
                       "no details to open for a store never made")
        shot("no-certificate-store")
    finally:
        os.rename(db + ".away", db)
    click(driver, "#certs-refresh")
    wait_for(driver, "return /pronto/.test(document.getElementById('certs-status').textContent);",
             "certificates listed again")


def check_document_handles(driver, failures):
    """The page's side of document ids, against a stand-in host: a host
    without document_open is sent the bytes with each request; one that
    forgot an id is sent the file again, once, and the request repeated."""
    got = driver.js("""return import('./document.js').then(async (m) => {
      const file = new File(['%PDF-1.4 x'], 'a.pdf');
      const run = async (answers) => {
        const sent = [];
        const host = {request: async (message) => {
          sent.push(Object.keys(message).sort().join(','));
          const answer = answers.shift();
          if (answer instanceof Error) throw answer;
          return answer;
        }};
        const handle = m.documentHandle(file);
        await m.sendDocument(host, handle, 'QQ==');
        const answer = await m.requestAbout(host, handle, {operation: 'pdf_info'}).catch((e) => e.message);
        return {sent, answer: answer.ok ? 'ok' : answer, id: handle.id, ids: host.documentIds};
      };
      const failure = (text) => Object.assign(new Error(text), {kind: 'host'});
      return {
        older: await run([failure('Operação desconhecida: "document_open". Atualize o Tavrin Sign Host.'),
                          {ok: true}]),
        forgotten: await run([{ok: true, document_id: 'a'.repeat(32)},
                              failure('Documento não encontrado: envie o arquivo de novo.'),
                              {ok: true, document_id: 'b'.repeat(32)}, {ok: true}]),
        refused: await run([{ok: true, document_id: 'a'.repeat(32)}, failure('A página 6 não existe neste PDF.')]),
      }; });""")
    failures.equal(got["older"]["sent"], ["operation,pdf_base64,pdf_name", "operation,pdf_base64"],
                   "an older host is sent the bytes")
    failures.check(got["forgotten"]["sent"] == ["operation,pdf_base64,pdf_name", "document_id,operation",
                                                "operation,pdf_base64,pdf_name", "document_id,operation"]
                   and got["forgotten"]["answer"] == "ok" and got["forgotten"]["id"] == "b" * 32,
                   "a forgotten document sent again, the request repeated: %r" % got["forgotten"])
    failures.check(got["refused"]["answer"] == "A página 6 não existe neste PDF." and len(got["refused"]["sent"]) == 2,
                   "other failures passed on as they are: %r" % got["refused"])


def check_refused_after_good(driver, paths, failures, shot):
    """A good PDF, then a file that is not one: the page names no document,
    shows the refusal in step 1 and cannot sign."""
    driver.set_file("#pdf-input", paths["pdf"])
    wait_for(driver, "return /2 páginas/.test(document.getElementById('pdf-summary').textContent) &&"
                     " !document.getElementById('preview-image').hidden;", "PDF read and page 1 shown")
    driver.set_file("#pdf-input", paths["not_pdf"])
    wait_for(driver, "return !document.getElementById('pdf-error').hidden;", "refusal shown")
    failures.equal(text_of(driver, "pdf-summary"), "Nenhum PDF escolhido.", "document named after a refusal")
    error = driver.js("const e = document.getElementById('pdf-error'); return [e.querySelector('.error-text')"
                      ".textContent, e.querySelector('details p').textContent];")
    failures.check("notas.txt" in error[0] and "não é um PDF" in error[0] and
                   error[1] == "o arquivo não é um PDF válido", "refusal in plain words, host text under Detalhes:"
                   " %r" % error)
    failures.check(js_value(driver, "document.getElementById('pdf-input').getAttribute('aria-invalid')") == "true"
                   and "pdf-error" in js_value(driver, "document.getElementById('pdf-input')"
                                                       ".getAttribute('aria-describedby')"),
                   "file field marked invalid and described by the refusal")
    failures.check(js_value(driver, "document.getElementById('preview').hidden &&"
                                    " document.getElementById('pager').hidden"), "old preview and pager gone")
    failures.check(js_value(driver, "document.getElementById('sign').disabled"), "nothing to sign after a refusal")
    failures.equal(text_of(driver, "sign-hint"), "Escolha um PDF.", "hint after a refusal")
    shot("refused-file")
    driver.set_file("#pdf-input", paths["pdf"])
    wait_for(driver, "return /2 páginas/.test(document.getElementById('pdf-summary').textContent) &&"
                     " !document.getElementById('preview-image').hidden &&"
                     " document.getElementById('pdf-error').hidden;", "PDF chosen again")


def place_stamp(driver, failures, shot):
    """On page 2: a stamp drawn with the mouse, moved with the arrows and the
    mouse, resized with a handle and Alt + arrows. Returns the placement."""
    click(driver, "#page-next")
    wait_for(driver, "const p = document.getElementById('preview'); const i = document.getElementById('preview-image');"
                     " return document.getElementById('page-number').value === '2' &&"
                     " p.getAttribute('aria-busy') === 'false' && i.complete && i.naturalWidth > i.naturalHeight;",
             "page 2 (landscape as displayed) shown")
    failures.equal(text_of(driver, "preview-placeholder"), None, "page 2 is a real preview, not the placeholder")

    def measure():
        """Pixels of a page fraction and back, for the page as it lies now."""
        left, top, width, height = image_box(driver)
        return (lambda u, v: (round(left + u * width), round(top + v * height)),
                lambda x, y: ((x - left) / width, (y - top) / height), width, height)

    px, frac, width, height = measure()
    # A sliver drawn from 10%/10% to 40%/11% becomes the smallest legible
    # stamp: 36 pt high, wide enough for the holder's name.
    driver.mouse([px(0.10, 0.10), px(0.25, 0.105), px(0.40, 0.11)], press=True)
    small = placement_shown(driver)
    page_w, page_h = PAGE2_CROP[3] - PAGE2_CROP[1], PAGE2_CROP[2] - PAGE2_CROP[0]  # turned a quarter
    failures.check(small is not None and abs(small["h"] * page_h - 36) < 0.5 and small["w"] * page_w > 60,
                   "a sliver gives the smallest legible stamp: %r" % small)
    # Drawn from 20%/30% to 62%/52%.
    px, frac, width, height = measure()
    start, end = px(0.20, 0.30), px(0.62, 0.52)
    driver.mouse([start, ((start[0] + end[0]) // 2, (start[1] + end[1]) // 2), end], press=True)
    (u0, v0), (u1, v1) = frac(*start), frac(*end)
    want = {"x": u0, "y": v0, "w": u1 - u0, "h": v1 - v0}
    failures.check(close(placement_shown(driver), want, 0.002), "stamp drawn: %r, want %r"
                   % (placement_shown(driver), want))
    # Two arrow steps down: 2% of the page.
    driver.js("document.getElementById('preview').focus(); return true;")
    driver.key("ArrowDown")
    driver.key("ArrowDown")
    want["y"] += 0.02
    # Dragged from inside: moved 5% right and 10% down, not redrawn.
    px, frac, width, height = measure()
    p = placement_shown(driver)
    grab = px(p["x"] + p["w"] / 2, p["y"] + p["h"] / 2)
    drop = (grab[0] + round(0.05 * width), grab[1] + round(0.10 * height))
    driver.mouse([grab, ((grab[0] + drop[0]) // 2, (grab[1] + drop[1]) // 2), drop], press=True)
    want["x"] += (drop[0] - grab[0]) / width
    want["y"] += (drop[1] - grab[1]) / height
    failures.check(close(placement_shown(driver), want, 0.002), "stamp moved by mouse: %r, want %r"
                   % (placement_shown(driver), want))
    # The lower right handle pulled 10% left and 5% down.
    px, frac, width, height = measure()
    corner = driver.js("const r = document.querySelector('#stamp [data-handle=se]').getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2];")
    grab = (round(corner[0]), round(corner[1]))
    drop = (grab[0] - round(0.10 * width), grab[1] + round(0.05 * height))
    driver.mouse([grab, ((grab[0] + drop[0]) // 2, (grab[1] + drop[1]) // 2), drop], press=True)
    want["w"] = frac(*drop)[0] - want["x"]
    want["h"] = frac(*drop)[1] - want["y"]
    failures.check(close(placement_shown(driver), want, 0.003), "stamp resized by its handle: %r, want %r"
                   % (placement_shown(driver), want))
    # Alt + arrows: 2% wider, 1% lower (Alt + Left, the browser's "back",
    # must stay on the page).
    driver.js("document.getElementById('preview').focus(); return true;")
    for key in ("ArrowRight", "ArrowLeft", "ArrowRight", "ArrowRight", "ArrowUp"):
        driver.key(key, alt=True)
    want["w"] += 0.02
    want["h"] -= 0.01
    placement = placement_shown(driver)
    failures.check(close(placement, want, 0.003), "stamp resized by keyboard: %r, want %r" % (placement, want))
    status = text_of(driver, "stamp-status")
    failures.check("página 2" in status and "%d%% do topo" % round(placement["y"] * 100) in status,
                   "stamp status: %r" % status)
    live = wait_for(driver, "return document.getElementById('stamp-live').textContent;", "position announced")
    failures.check(len(live) < 40, "short announcement: %r" % live)
    return placement


def check_busy_layout(driver, failures, shot):
    """While the host works: the header keeps its layout and colours, the
    spinner and its text are on screen, and the sign button keeps the focus."""
    wait_for(driver, "return !document.getElementById('busy').hidden;", "busy state shown", 10)
    looks = driver.js("const top = document.querySelector('header.top').getBoundingClientRect();"
                      " const busy = document.getElementById('busy').getBoundingClientRect();"
                      " return {header: top.width, page: document.documentElement.clientWidth,"
                      " color: getComputedStyle(document.querySelector('.step h2')).color,"
                      " busy: busy.bottom <= innerHeight && busy.top >= 0 && busy.width > 0,"
                      " focus: document.activeElement.id,"
                      " disabled: document.getElementById('sign').getAttribute('aria-disabled')};")
    failures.check(abs(looks["header"] - looks["page"]) < 2, "header spans the page while signing: %r" % looks)
    failures.equal(looks["color"], "rgb(11, 17, 32)", "text colour while signing")
    failures.check(looks["busy"], "spinner on screen while signing: %r" % looks)
    failures.equal(looks["focus"], "sign", "focus stays on the sign button")
    failures.equal(looks["disabled"], "true", "sign button marked unavailable while signing")
    shot("signing-slow-host")


def check_format_refusal(driver, paths, failures, shot):
    """AD-RB refuses a short RSA key: said beside the format choice in plain
    words, with "Usar o formato padrão", and the typed password kept (the
    refusal came before the key was used)."""
    click(driver, "#mode-pfx")
    driver.set_file("#pfx-input", paths["short_pfx"])
    click(driver, "#profile-ad-rb")
    driver.type_into("#pfx-password", PFX_PASSWORD)
    click(driver, "#sign")
    said = wait_for(driver, "const r = document.getElementById('profile-refused'); return !r.hidden &&"
                            " document.getElementById('profile-refused-text').textContent;", "AD-RB refusal shown")
    failures.check("AD-RB" in said and "RSA" in said and "(0x" not in said, "refusal in plain words: %r" % said)
    failures.equal(js_value(driver, "document.activeElement.id"), "profile-use-default", "focus on the way out")
    failures.equal(js_value(driver, "document.getElementById('pfx-password').value"), PFX_PASSWORD,
                   "the typed password kept")
    failures.check(js_value(driver, "document.getElementById('sign-error').hidden"), "no second copy of the refusal")
    driver.js("document.getElementById('profile-choice').scrollIntoView({block: 'center'}); return true;")
    shot("ad-rb-refused")
    click(driver, "#profile-use-default")
    failures.check(js_value(driver, "document.getElementById('profile-default').checked &&"
                                    " document.getElementById('profile-refused').hidden"), "default form chosen")
    failures.equal(js_value(driver, "document.activeElement.id"), "sign", "focus back on the sign button")
    driver.js("document.getElementById('pfx-password').value = ''; return true;")
    click(driver, "#profile-pades")


def sign_with_pfx(driver, paths, downloads, relay, failures, shot):
    """A wrong password, then the right one through a slow host, pressing
    Enter on the button. Returns the saved file."""
    click(driver, "#mode-pfx")
    driver.set_file("#pfx-input", paths["pfx"])
    failures.equal(text_of(driver, "sign-hint"), "Digite a senha do PFX.", "hint for an empty password")
    failures.check(js_value(driver, "document.getElementById('sign').disabled"), "no signing without a password")

    driver.type_into("#pfx-password", "senha errada")
    click(driver, "#sign")
    error = wait_for(driver, "const e = document.getElementById('pfx-password-error'); return !e.hidden &&"
                             " e.textContent.trim();", "wrong password answered")
    failures.equal(error, "Senha do PFX incorreta.", "wrong password shown beside the field")
    failures.equal(js_value(driver, "document.activeElement.id"), "pfx-password", "focus on the password field")
    failures.equal(js_value(driver, "document.getElementById('pfx-password').value"), "",
                   "password field emptied after a failed attempt")
    failures.check(js_value(driver, "document.getElementById('sign-error').hidden"), "no second copy of the error")
    shot("wrong-password")

    driver.type_into("#pfx-password", PFX_PASSWORD)
    failures.check(js_value(driver, "document.getElementById('pfx-password-error').hidden"),
                   "error cleared while typing")
    set_relay(relay, {"delay_sign": 3})
    driver.js("document.getElementById('sign').focus(); return true;")
    driver.key("Enter")
    check_busy_layout(driver, failures, shot)
    name = wait_for(driver, "return !document.getElementById('result').hidden &&"
                            " document.getElementById('result-file').textContent;", "PFX signature saved")
    set_relay(relay, {})
    failures.equal(name, "contrato de teste_assinado.pdf", "saved file's name shown")
    failures.equal(text_of(driver, "result-folder"), downloads, "saved file's folder shown")
    failures.equal(js_value(driver, "document.activeElement.id"), "result", "focus moved to the result")
    outcome = wait_for(driver, "return document.getElementById('outcome').textContent;", "result announced", 5)
    failures.check(name in outcome, "result announced: %r" % outcome)
    failures.equal(js_value(driver, "document.getElementById('pfx-password').value"), "",
                   "password field emptied after signing")
    failures.equal(js_value(driver, "document.getElementById('sign').textContent"), "Assinar outra vez",
                   "sign button after success")
    shot("signed-pfx")
    with open(os.path.join(downloads, name), "rb") as f:
        failures.check(b"/SubFilter /ETSI.CAdES.detached" in f.read(), "PFX signature made as PAdES, as chosen")
    return os.path.join(downloads, name)


def svg_lines(driver):
    return driver.js("return [...document.querySelectorAll('#stamp svg text')].map(t =>"
                     " [t.textContent, Number(t.getAttribute('font-size'))]);")


def sign_with_store(driver, downloads, relay, failures, shot):
    """The user's certificate: the preview draws its lines; a host that ends
    mid-signature is told plainly and the next try works; signing the same
    again asks first. Returns the saved file and the preview's lines."""
    click(driver, "#mode-store")
    failures.check(js_value(driver, "document.getElementById('result').hidden"), "result cleared by a change")
    click(driver, "#profile-default")
    lines = svg_lines(driver)
    failures.check(not any("ICP-Brasil" in t for t, _ in lines), "no ICP-Brasil line on the stamp: %r" % lines)

    set_relay(relay, {"exit_on_sign": True})
    before = sorted(os.listdir(downloads))
    click(driver, "#sign")
    error = wait_for(driver, "const e = document.getElementById('sign-error'); return !e.hidden &&"
                             " [e.querySelector('.error-text').textContent,"
                             " (e.querySelector('details p') || {}).textContent];", "host exit answered")
    set_relay(relay, {})
    failures.check("encerrado durante a assinatura" in error[0] and error[1],
                   "host exit in plain words, the browser's text under Detalhes: %r" % error)
    failures.equal(js_value(driver, "document.getElementById('host-status').dataset.state"), "disconnected",
                   "header after the host ended")
    failures.equal(sorted(os.listdir(downloads)), before, "nothing saved by the ended host")
    shot("host-exited")

    click(driver, "#sign")
    name = wait_for(driver, "return !document.getElementById('result').hidden &&"
                            " document.getElementById('result-file').textContent;", "store signature saved")
    failures.equal(name, "contrato de teste_assinado (2).pdf", "second saved file's name")
    with open(os.path.join(downloads, name), "rb") as f:
        failures.check(b"/SubFilter /adbe.pkcs7.detached" in f.read(), "store signature in the default form")
    failures.equal(js_value(driver, "document.getElementById('host-status').dataset.state"), "connected",
                   "header after the host started again")
    # Signing the same again asks first; cancelling saves nothing.
    click(driver, "#sign")
    failures.check(js_value(driver, "!document.getElementById('confirm-again').hidden &&"
                                    " /já foi assinado/.test(document.getElementById('confirm-again').textContent)"),
                   "confirmation before signing the same again")
    click(driver, "#confirm-again-no")
    failures.equal(len(os.listdir(downloads)), len(before) + 1, "no copy saved after cancelling")
    click(driver, "#result-copy")
    copied = wait_for(driver, "return document.getElementById('result-copied').textContent;", "path copied", 10)
    failures.equal(copied, "Caminho copiado.", "saved file's path copied")
    return os.path.join(downloads, name), lines


BAR_OVERLAP = """const bar = document.getElementById('action-bar').getBoundingClientRect();
  const under = (e) => { const r = e.getBoundingClientRect(); return r.height > 0 && r.bottom > bar.top + 1 &&
                         r.top < bar.bottom; };"""


def check_clear_of_bar(driver, set_viewport, failures, shot):
    """At 800 × 600, step 4's bar hides nothing: the result is in the page's
    flow below it, not inside; tabbing through the page never lands on the
    bar itself nor on a control hidden under it; the stamp arrowed to the
    bottom of the page stays in sight above it."""
    for width, height in ((1280, 800), (800, 600)):
        set_viewport(width, height)
        looks = wait_for(driver, "return innerWidth === %d && {inside: document.getElementById('action-bar')"
                                 ".contains(document.getElementById('result')), result:"
                                 " !document.getElementById('result').hidden, bar:"
                                 " document.getElementById('action-bar').offsetHeight / innerHeight};" % width,
                         "viewport %dx%d" % (width, height), 10)
        failures.check(looks["result"] and not looks["inside"] and looks["bar"] < 0.25,
                       "%dx%d: the result outside the bar, the bar small: %r" % (width, height, looks))
        driver.js("document.getElementById('result').scrollIntoView({block: 'end'}); return true;")
        shot("result-below-the-bar-%dx%d" % (width, height))
    driver.js("window.scrollTo(0, 0); document.getElementById('page-mode-sign').focus(); return true;")
    hidden, stops = [], 0
    # Once through the page: past its end, focus goes to the browser's own
    # controls (where a headless Firefox stops telling the page of focus).
    for _ in range(45):
        driver.key("Tab")
        time.sleep(0.15)  # the state a person sees, once the scrolling settled
        state = driver.js(BAR_OVERLAP + """ const e = document.activeElement;
            if (!e || e === document.body) return 'left';
            const inBar = e === document.getElementById('action-bar');
            return {id: e.id || e.name || e.tagName, bar: inBar, under: !e.closest('#action-bar') && under(e)};""")
        if state == "left":
            if stops:
                break
            continue
        stops += 1
        if state["bar"] or state["under"]:
            hidden.append(state)
        if stops == 12:
            shot("tabbing-800x600")
    failures.check(stops > 10 and not hidden, "tabbed through %d controls, none under the bar: %r" % (stops, hidden))
    driver.js("document.getElementById('preview').focus(); return true;")
    for _ in range(25):
        driver.key("ArrowDown", shift=True)
    under = driver.js(BAR_OVERLAP + " const s = document.getElementById('stamp'); const r = s.getBoundingClientRect();"
                      " return {under: under(s), bottom: r.bottom, bar: bar.top, y: s.style.top};")
    failures.check(not under["under"] and under["bottom"] <= under["bar"], "the stamp arrowed to the bottom stays in"
                   " sight above the bar: %r" % under)
    shot("stamp-at-the-bottom-800x600")


def check_narrow(driver, set_viewport, failures, shot):
    """800 × 600, and 512 × 350 (1024 × 700 at 200% zoom): one column, the
    sign button in sight at the top of the page, the stamp's lines inside it."""
    for width, height, label in ((800, 600, "narrow-800x600"), (512, 350, "zoom-200")):
        set_viewport(width, height)
        driver.js("window.scrollTo(0, 0); return true;")
        looks = wait_for(driver, "const b = document.getElementById('sign').getBoundingClientRect();"
                                 " return innerWidth === %d && {button: b.bottom <= innerHeight && b.top >= 0,"
                                 " columns: getComputedStyle(document.getElementById('steps'))"
                                 ".gridTemplateColumns.split(' ').length};" % width, "viewport %s" % label, 10)
        failures.check(looks["button"], "%s: sign button in sight at the top of the page" % label)
        failures.equal(looks["columns"], 1, "%s: one column" % label)
        driver.js("document.getElementById('stamp').scrollIntoView({block: 'center'}); return true;")
        cut = driver.js("const s = document.getElementById('stamp').getBoundingClientRect();"
                        " return [...document.querySelectorAll('#stamp svg text')].filter(t => {"
                        " const r = t.getBoundingClientRect(); return r.left < s.left - 0.5 ||"
                        " r.right > s.right + 0.5 || r.top < s.top - 0.5 || r.bottom > s.bottom + 0.5; })"
                        ".map(t => t.textContent);")
        failures.equal(cut, [], "%s: stamp lines inside the stamp" % label)
        shot(label)


def appearance_lines(path):
    """(text, font size) of each line the host drew in the last stamp."""
    with open(path, "rb") as f:
        data = f.read()
    found = re.findall(rb"BT /F[12] ([0-9.]+) Tf [^<]*<([0-9A-F]*)> Tj ET", data)
    return [[bytes.fromhex(text.decode()).decode("cp1252"), float(size)] for size, text in found]


def check_preview_lines(preview, saved, failures):
    """The preview drew the lines the host drew, at the same sizes."""
    drawn = appearance_lines(saved)
    same = len(preview) == len(drawn) and all(
        abs(a[1] - b[1]) < 0.01 and (a[0] == b[0] or (a[0][:16] == b[0][:16] and a[0].startswith("Data: ")))
        for a, b in zip(preview, drawn))
    failures.check(same, "preview's stamp lines %r, the host drew %r" % (preview, drawn))
    failures.check(any(t == "MARIA TESTE" for t, _ in preview), "preview names the holder: %r" % preview)


def drop_files(driver, paths):
    """Drops the files on step 1's drop zone, as a file manager would."""
    files = []
    for path in paths:
        with open(path, "rb") as f:
            files.append([os.path.basename(path), base64.b64encode(f.read()).decode()])
    driver.js("const t = new DataTransfer(); for (const [name, data] of %s) t.items.add(new File("
              "[Uint8Array.from(atob(data), c => c.charCodeAt(0))], name, {type: 'application/pdf'}));"
              " document.getElementById('drop-zone').dispatchEvent(new DragEvent('drop', {dataTransfer: t,"
              " bubbles: true, cancelable: true})); return true;" % json.dumps(files))


def signatures_shown(driver, count):
    """The entries of step 1's signature panel once `count` are listed."""
    return wait_for(driver, "const box = document.getElementById('pdf-signatures');"
                            " const items = [...box.querySelectorAll('.signature')];"
                            " return !box.hidden && items.length === %d && {title: box.querySelector("
                            "'.signatures-title').textContent, warnings: [...box.querySelectorAll("
                            "'.signature-warning')].map(w => w.textContent), items: items.map(i =>"
                            " ({verdict: i.dataset.verdict, text: i.innerText}))};" % count,
                    "%d signature(s) listed" % count)


def changed_after_signing(signed, path):
    """The signed file with one later update that replaces page 1's text
    ("Contrato de teste" becomes "Contrato ALTERADO"), as anyone could
    append to it."""
    with open(signed, "rb") as f:
        data = f.read()
    prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    size = int(re.findall(rb"/Size\s+(\d+)", data)[-1])
    content = (b"BT /F1 28 Tf 60 700 Td (Contrato ALTERADO) Tj 0 -40 Td (Pagina 1) Tj ET\n"
               b"0.8 0.1 0.1 RG 4 w 30 30 535 782 re S")
    update = b"\n"
    offset = len(data) + len(update)
    update += b"6 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n" % (len(content), content)
    xref = len(data) + len(update)
    update += (b"xref\n0 1\n0000000000 65535 f \n6 1\n%010d 00000 n \ntrailer\n<< /Size %d /Root 1 0 R /Prev %d >>\n"
               b"startxref\n%d\n%%%%EOF\n" % (offset, size, prev, xref))
    with open(path, "wb") as f:
        f.write(data + update)


def host_answers(driver, message):
    """What a host started on its own answers to a request: "ok", or its
    error text (what a host of another version makes of it)."""
    return driver.js("return import('./host.js').then(m => new m.HostConnection((globalThis.browser ??"
                     " globalThis.chrome).runtime).request(%s)).then(a => 'ok: ' + Object.keys(a).sort().join(' '),"
                     " e => e.message);" % json.dumps(message))


def check_wording(driver, failures):
    """What the list says, on records as the host reports them: numbered
    signatures, a document time-stamp and a copy not counted; a content
    change never headlined "Válida"; an incomplete chain explained with the
    issuer the file lacks and the national validator, and one's own new
    signature with an incomplete chain said as a success."""
    got = driver.js("""return import('./signatures.js').then(m => {
      const box = document.createElement('section');
      box.innerHTML = '<h3 class="signatures-title"></h3><div class="signatures-warnings"></div>' +
          '<ol class="signature-list"></ol>';
      const base = {integrity: 'valid', covers_whole_file: true, changes_after: 'none', trust: 'trusted',
                    verdict: 'valid', summary: 'ok', revision: 1, revisions: 1, page: 0, copy_of: null,
                    claimed_time: '2026-03-05T14:07:09-03:00', signer: {name: 'ANA', icp_brasil: true}};
      const cases = {
        listed: [{...base, field: 'A', revisions: 3, covers_whole_file: false},
                 {...base, field: 'B', revision: 2, revisions: 3, page: null, copy_of: 'A'},
                 {...base, field: 'T', revision: 3, revisions: 3, document_timestamp: true, signer: null,
                  timestamp: {time: '2026-03-05T17:08:10Z', authority: 'TSA', trusted: true}}],
        changed: [{...base, field: 'A', revisions: 2, verdict: 'valid_changed_after', changes_after: 'other',
                   covers_whole_file: false}],
        incomplete: [{...base, field: 'A', verdict: 'indeterminate', trust: 'incomplete',
                      missing_issuer: 'AC Intermediaria X'}],
      };
      const out = {};
      for (const [name, signatures] of Object.entries(cases)) {
        m.renderSignatures(box, {signatures}, {title: (w) => w, showEmpty: true});
        out[name] = {title: box.querySelector('.signatures-title').textContent,
                     warnings: box.querySelector('.signatures-warnings').textContent,
                     items: [...box.querySelectorAll('.signature')].map(i => i.textContent)};
      }
      m.renderSignatures(box, {signatures: cases.incomplete}, {title: (w) => w, ownLast: true});
      out.own = box.querySelector('.signature').textContent;
      return out; });""")
    listed = got["listed"]
    failures.check(listed["title"] == "1 assinatura e 1 carimbo do tempo" and listed["items"][0].startswith(
                   "1ª assinatura") and "Carimbo na página 1" in listed["items"][0]
                   and "05/03/2026 14:07:09" in listed["items"][0] and "Cópia da 1ª assinatura" in listed["items"][1]
                   and listed["items"][2].startswith("Carimbo do tempo do documento")
                   and "05/03/2026 17:08:10" in listed["items"][2] and "Confiança" not in listed["items"][2]
                   and "versão 1 de 3" in listed["items"][0],
                   "signatures numbered, with page and seconds; time-stamp and copy not counted: %r" % listed)
    changed = got["changed"]
    failures.check("Válida" not in changed["items"][0] and "alterado depois" in changed["items"][0]
                   and "alterações no conteúdo" in changed["items"][0] and "alterado depois" in changed["warnings"],
                   "a content change after signing said plainly, never 'Válida': %r" % changed)
    incomplete = got["incomplete"]["items"][0]
    failures.check("AC Intermediaria X" in incomplete and "validar.iti.gov.br" in incomplete,
                   "an incomplete chain explained, with the national validator: %r" % incomplete)
    failures.check(got["own"].startswith("1ª assinatura · Assinado") and "Não confirmada" not in got["own"]
                   and "Quem receber o arquivo confirma a cadeia" in got["own"],
                   "one's own new signature with an incomplete chain said as a success: %r" % got["own"])


def check_signed_view(driver, failures):
    """"Ver versão assinada" against a stand-in host that draws revision 1
    with two pages and the current document with three, page 2 drawn
    differently: page 2 and the added page 3 are marked, page 1 is not."""
    got = driver.js("""return import('./signed-view.js').then(async (m) => {
      const sent = [];
      const host = {request: async (message) => {
        sent.push(JSON.stringify(message));
        if (message.operation === 'pdf_info') return {ok: true, pages: [{}, {}]};
        const changed = message.page === 1 && !message.revision;
        return {ok: true, image_base64: changed ? 'QUJD' : 'WFla' + message.page};
      }};
      const view = new m.SignedView(host);
      const doc = {handle: {id: 'a'.repeat(32)}, pages: [{}, {}, {}]};
      await view.open(doc, {revision: 1, revisions: 2}, '1ª assinatura');
      const result = {status: document.getElementById('signed-view-status').textContent,
                      marked: [...document.querySelectorAll('#signed-view-pages button')]
                          .map(b => b.classList.contains('differs')),
                      title: document.getElementById('signed-view-title').textContent,
                      revisions: sent.filter(s => s.includes('"revision":1')).length};
      view.close();
      return result; });""")
    failures.check(got["marked"] == [False, True, True] and "1ª assinatura" in got["title"]
                   and "2, 3" in got["status"] and got["revisions"] == 3,
                   "pages drawn differently from the signed version marked: %r" % got)


def check_signatures(driver, signed, set_viewport, failures, shot):
    """"Verificar PDF" only checks: a copy of a signed file changed after
    signing is shown invalid, with a warning; the intact file is listed with
    its signer; both dropped together are listed with what each holds; back
    in signing mode the first shows its signature, and the warning, before
    it is signed again."""
    set_viewport(1280, 1000)
    with open(signed, "rb") as f:
        data = f.read()
    tampered = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(signed))), "adulterado.pdf")
    with open(tampered, "wb") as f:
        f.write(data.replace(b"(Contrato de teste)", b"(Kontrato de teste)", 1))
    click(driver, "#page-mode-verify")
    looks = driver.js("return {title: document.querySelector('header h1').textContent,"
                      " steps: [...document.querySelectorAll('.num')].filter(n => n.offsetParent).length,"
                      " bar: document.getElementById('action-bar').offsetParent === null,"
                      " certs: document.querySelector('.step-cert').offsetParent === null,"
                      " pages: document.querySelector('.step-place').offsetParent !== null};")
    failures.check("Verificar PDF" in looks["title"] and looks["steps"] == 0 and looks["bar"] and looks["certs"]
                   and looks["pages"], "verify mode: its own title, the pages, no step numbers, nothing of"
                   " signing: %r" % looks)
    check_wording(driver, failures)
    check_signed_view(driver, failures)
    driver.set_file("#pdf-input", tampered)
    shown = signatures_shown(driver, 1)
    failures.check(shown["items"][0]["verdict"] == "invalid" and "Inválida" in shown["items"][0]["text"]
                   and any("é inválida" in w for w in shown["warnings"]),
                   "changed copy shown invalid, with a warning: %r" % shown)
    shot("verify-changed-copy")
    driver.set_file("#pdf-input", signed)
    shown = signatures_shown(driver, 1)
    item = shown["items"][0]
    failures.check(item["verdict"] != "invalid" and "MARIA TESTE" in item["text"] and not shown["warnings"]
                   and "Alterações depois: nenhuma" in item["text"], "intact signed file listed: %r" % shown)
    failures.check(item["text"].startswith("1ª assinatura") and re.search(r"\d\d:\d\d:\d\d", item["text"]),
                   "the signature numbered, its time to the second: %r" % item["text"])
    failures.check(wait_for(driver, "return !document.getElementById('preview-image').hidden;",
                            "page drawn in verify mode"), "the document's page shown while verifying")
    shot("verify-signed")

    # Changed after it was signed: said plainly, with the signed version to
    # compare where the host can draw it.
    changed = os.path.join(os.path.dirname(tampered), "alterado depois.pdf")
    changed_after_signing(signed, changed)
    driver.set_file("#pdf-input", changed)
    shown = signatures_shown(driver, 1)
    text = shown["items"][0]["text"]
    failures.check("Válida" not in text and "alterado depois" in text
                   and any("alterado depois de assinado" in w for w in shown["warnings"]),
                   "content changed after signing, never headlined 'Válida': %r" % shown)
    with open(changed, "rb") as f:
        revisions = host_answers(driver, {"operation": "pdf_info", "revision": 1000000,
                                          "pdf_base64": base64.b64encode(f.read()).decode()})
    buttons = js_value(driver, "document.querySelectorAll('#pdf-signatures .show-signed').length")
    if revisions.startswith("ok"):
        failures.equal(buttons, 0, "no 'Ver versão assinada' from a host that cannot draw revisions (%s)" % revisions)
    else:
        failures.equal(buttons, 1, "'Ver versão assinada' offered")
        click(driver, "#pdf-signatures .show-signed")
        status = wait_for(driver, "const t = document.getElementById('signed-view-status').textContent;"
                                  " return !/Comparando/.test(t) && t;", "signed version compared")
        marked = driver.js("return [...document.querySelectorAll('#signed-view-pages button')]"
                           ".map(b => b.classList.contains('differs'));")
        failures.check(marked[:1] == [True] and "1" in status, "page 1 marked as drawn differently: %r %r"
                       % (marked, status))
        shot("verify-signed-version")
    shot("verify-changed-after-signing")
    # Both dropped at once: the list says what each holds.
    drop_files(driver, [tampered, signed])
    rows = wait_for(driver, "const rows = [...document.querySelectorAll('#batch-list tbody tr')];"
                            " return rows.length === 2 && rows.every(r => /\\d/.test(r.cells[3].textContent)) &&"
                            " rows.map(r => r.cells[3].textContent);", "two dropped PDFs listed")
    failures.equal(rows, ["1, 1 inválida", "1"], "signatures of the dropped PDFs")
    click(driver, "#page-mode-sign")
    wait_for(driver, "return !document.getElementById('preview-image').hidden;", "preview back in signing mode")
    shown = signatures_shown(driver, 1)
    failures.check(shown["title"] == "Este PDF já tem 1 assinatura:" and any("é inválida" in w for w in
                   shown["warnings"]), "signatures and the warning shown before signing: %r" % shown)
    shot("signatures-before-signing")
    warnings = driver.js("return import('./signatures.js').then(m => m.warningsFor([{verdict: 'valid',"
                         " signer: {name: 'ANA'}, certification: {level: 1, changes_allowed: true}}], true));")
    failures.check(len(warnings) == 1 and "certificado por ANA sem permitir alterações" in warnings[0],
                   "warning for a certification that forbids changes: %r" % warnings)


def one_page_pdf(path):
    content = b"BT /F1 24 Tf 60 700 Td (Anexo de uma pagina) Tj ET"
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    with open(path, "wb") as f:
        f.write(pdf_of(bodies))


def batch_rows(driver, selector):
    return driver.js("return [...document.querySelectorAll(%s)].map(r => [...r.cells].map(c => c.textContent));"
                     % json.dumps(selector + " tbody tr"))


def relay_requests(relay):
    """The requests the relay saw since the last call, each a line: the
    operation, then page=N, revision=N, id or bytes."""
    try:
        with open(relay + ".log") as f:
            seen = f.read().splitlines()
        os.remove(relay + ".log")
    except OSError:
        seen = []
    return seen


def relay_log(relay):
    """The session requests the relay saw since the last call."""
    return [line.split()[0] for line in relay_requests(relay) if "session" in line.split()[0]]


def check_batch(driver, paths, signed, downloads, relay, failures, shot):
    """Three PDFs (the last already signed), the stamp placed once on page 2
    of the first: the one-page PDF is reported, not signed. With the user's certificate, Stop after the
    first document; then with the PFX, all the others; then with a host that
    ends mid-batch. One session each time, closed when the host is still
    there. Returns the saved copy of the last document."""
    folder = os.path.dirname(paths["pdf"])
    annex, third = os.path.join(folder, "anexo.pdf"), os.path.join(folder, "contrato 3.pdf")
    one_page_pdf(annex)
    shutil.copyfile(signed, third)
    driver.set_files("#pdf-input", [paths["pdf"], annex, third])
    rows = wait_for(driver, "const rows = [...document.querySelectorAll('#batch-list tbody tr')];"
                            " return rows.length === 3 && rows.every(r => !/…/.test(r.cells[1].textContent)) &&"
                            " rows[0].cells[3].textContent !== '—' &&"
                            " !document.getElementById('preview-image').hidden &&"
                            " rows.map(r => [r.cells[1].textContent, r.cells[3].textContent]);",
                    "three PDFs listed with their pages and signatures")
    failures.equal(rows, [["2 páginas", "nenhuma"], ["1 página", "nenhuma"], ["2 páginas", "1"]],
                   "page counts and signatures of the listed PDFs")
    click(driver, "#page-next")
    wait_for(driver, "return document.getElementById('page-number').value === '2' &&"
                     " document.getElementById('preview').getAttribute('aria-busy') === 'false';", "page 2 shown")
    driver.js("document.getElementById('preview').focus(); return true;")
    driver.key("Enter")
    failures.equal(text_of(driver, "batch-page-number"), "2", "the page the stamp goes to in each PDF")
    rows = batch_rows(driver, "#batch-list")
    failures.check("sem a página 2: não será assinado" in rows[1][1] and "sem a página" not in rows[0][1] + rows[2][1],
                   "the PDF without page 2 flagged before signing: %r" % rows)
    failures.equal(js_value(driver, "document.getElementById('sign').textContent"), "Assinar 2 de 3",
                   "sign button counts what will be signed")
    shot("batch-list")

    relay_log(relay)
    set_relay(relay, {"delay_sign": 2})
    click(driver, "#sign")
    progress = wait_for(driver, "const run = document.getElementById('batch-run'); return !run.hidden &&"
                                " [document.getElementById('batch-progress-text').textContent,"
                                " document.getElementById('batch-progress').max];", "progress shown")
    failures.equal(progress, ["Assinando 1 de 2: contrato de teste.pdf", 2], "progress of the first document")
    shot("batch-progress")
    click(driver, "#batch-stop")
    wait_for(driver, "return !document.getElementById('batch-results').hidden &&"
                     " !document.body.classList.contains('is-busy');", "results after Stop")
    set_relay(relay, {})
    rows = batch_rows(driver, "#batch-results")
    failures.check(len(rows) == 3 and rows[0][1].startswith("Salvo como contrato de teste_assinado")
                   and "não tem a página 2" in rows[1][1] and "interrompido" in rows[2][1],
                   "results after Stop: %r" % rows)
    failures.equal(relay_log(relay), ["signing_session_open", "sign_pdf_session", "signing_session_close"],
                   "one session, closed after Stop")
    failures.equal(js_value(driver, "document.activeElement.id"), "batch-results", "focus on the results after Stop")
    failures.equal(text_of(driver, "batch-results-folder"), downloads, "the folder of the saved PDFs shown")
    failures.equal(text_of(driver, "batch-rest"), "Assinar o 1 que falta", "the rest offered after Stop")
    shot("batch-stopped")
    click(driver, "#batch-rest")
    wait_for(driver, "return !document.getElementById('batch-results').hidden &&"
                     " !document.body.classList.contains('is-busy');", "the rest signed")
    rows = batch_rows(driver, "#batch-results")
    failures.check(len(rows) == 3 and rows[0][1].startswith("Salvo como contrato de teste_assinado")
                   and rows[2][1].startswith("Salvo como contrato 3_assinado"), "results with the rest: %r" % rows)
    failures.equal(relay_log(relay), ["signing_session_open", "sign_pdf_session", "signing_session_close"],
                   "only the rest signed")
    failures.equal(text_of(driver, "batch-rest"), None, "nothing left to offer")
    check_open_saved(driver, downloads, failures)
    # The note still says what opening did: wait for what copying says.
    driver.js("document.getElementById('batch-copied').textContent = ''; return true;")
    click(driver, "#batch-copy-folder")
    failures.equal(wait_for(driver, "return document.getElementById('batch-copied').textContent;", "folder copied",
                            10), "Caminho copiado.", "the folder's path copied")

    # The same set again: asked first; cancelling sends nothing.
    click(driver, "#sign")
    failures.check(js_value(driver, "!document.getElementById('confirm-again').hidden &&"
                                    " /já foram assinados/.test(document.getElementById('confirm-again').textContent)"),
                   "confirmation before signing the same PDFs again")
    click(driver, "#confirm-again-no")
    failures.equal(relay_log(relay), [], "nothing signed after cancelling")

    click(driver, "#mode-pfx")
    driver.type_into("#pfx-password", PFX_PASSWORD)
    click(driver, "#sign")
    wait_for(driver, "return !document.getElementById('batch-results').hidden &&"
                     " !document.body.classList.contains('is-busy');", "results of the PFX session")
    rows = batch_rows(driver, "#batch-results")
    failures.check(len(rows) == 3 and rows[0][1].startswith("Salvo como") and rows[2][1].startswith("Salvo como")
                   and rows[1][1].startswith("Não assinado"), "results of the PFX session: %r" % rows)
    lines = relay_requests(relay)
    failures.equal([line.split()[0] for line in lines if "session" in line.split()[0]],
                   ["signing_session_open", "sign_pdf_session", "sign_pdf_session", "signing_session_close"],
                   "PFX session: one document per message, closed")
    failures.check(lines and lines[0].startswith("signing_session_open") and "timestamp=http" in lines[0],
                   "the session opened with the time-stamp setting on carries it: %r" % lines[:1])
    failures.equal(js_value(driver, "document.getElementById('pfx-password').value"), "", "password field emptied")
    shot("batch-results")
    saved = os.path.join(downloads, rows[2][1][len("Salvo como "):]) if len(rows) == 3 else ""

    # A host that ends mid-batch takes its session along: the rest is
    # reported, and no new host is started only to close it.
    set_relay(relay, {"exit_on_sign": True})
    driver.type_into("#pfx-password", PFX_PASSWORD)
    click(driver, "#sign")
    click(driver, "#confirm-again-yes")
    wait_for(driver, "return !document.getElementById('batch-results').hidden &&"
                     " !document.body.classList.contains('is-busy');", "results after the host ended")
    set_relay(relay, {})
    rows = batch_rows(driver, "#batch-results")
    failures.check(len(rows) == 3 and "encerrado" in rows[0][1] and "encerrado" in rows[2][1],
                   "results after the host ended: %r" % rows)
    failures.equal(relay_log(relay), ["signing_session_open", "sign_pdf_session"], "no close sent to a new host")
    return saved


def start_authority(work):
    """The tests' own time-stamp authority on 127.0.0.1; returns the process
    and its address."""
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support", "tsa_server.py")
    os.makedirs(work, exist_ok=True)
    process = subprocess.Popen([sys.executable, script, work], stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    if not line.startswith("PORT "):
        process.kill()
        raise RuntimeError("time-stamp authority did not start: %r" % line)
    return process, "http://127.0.0.1:%s" % line.split()[1]


SIGN_OPERATIONS = ("sign_pdf_a1", "sign_pdf_windows", "signing_session_open")


def check_timestamp(driver, paths, downloads, relay, authority, failures, shot):
    """The "Carimbo do tempo" setting: off until turned on, and off no sign
    request carried a time-stamp; on, the address is checked in the page, an
    authority that fails is named beside the setting, and AD-RT is offered;
    a signature stamped by an authority with a password shows the stamp's
    time and authority, warns that the authority is not ICP-Brasil, and the
    password is never logged nor stored. The address and user, not the
    password, are there after reopening; the setting is left on (address
    /ok) for the batch."""
    sent = [line for line in relay_requests(relay) if line.split()[0] in SIGN_OPERATIONS]
    failures.check(sent and not any("timestamp=" in line for line in sent),
                   "sign requests without the setting carry no time-stamp: %r" % sent)
    off = driver.js("return [document.getElementById('timestamp-on').checked,"
                    " document.getElementById('timestamp-fields').hidden,"
                    " document.getElementById('profile-ad-rt').closest('label').offsetParent === null];")
    failures.equal(off, [False, True, True], "setting off by default, AD-RT not offered")

    driver.set_file("#pdf-input", paths["pdf"])
    wait_for(driver, "return !document.getElementById('preview-image').hidden;", "PDF opened for the time-stamp")
    if not js_value(driver, "document.getElementById('no-stamp').checked"):
        click(driver, "#no-stamp")
    click(driver, "#mode-store")
    click(driver, "#timestamp-on")
    failures.check(js_value(driver, "document.getElementById('profile-ad-rt').closest('label').offsetParent !== null"
                                    " && !document.getElementById('profile-ad-rt').disabled"),
                   "AD-RT offered with the setting on")
    failures.equal(text_of(driver, "sign-hint"), "Digite o endereço da autoridade de carimbo do tempo.",
                   "an address asked for")
    driver.type_into("#timestamp-url", "ftp://127.0.0.1/ok")
    problem = text_of(driver, "timestamp-url-problem")
    failures.check(problem and "http://" in problem and js_value(driver, "document.getElementById('sign').disabled"),
                   "an ftp address refused in the page: %r" % problem)
    shot("timestamp-bad-address")

    driver.js("document.getElementById('timestamp-url').value = ''; return true;")
    driver.type_into("#timestamp-url", authority + "/500")
    before = sorted(os.listdir(downloads))
    click(driver, "#sign")
    said = wait_for(driver, "const e = document.getElementById('timestamp-failure'); return !e.hidden &&"
                            " e.textContent.trim();", "authority's failure shown")
    failures.check("127.0.0.1" in said and "carimbo do tempo" in said, "failure names the authority: %r" % said)
    failures.equal(js_value(driver, "document.activeElement.id"), "timestamp-url", "focus on the address")
    failures.check(js_value(driver, "document.getElementById('sign-error').hidden"), "no second copy of it")
    failures.equal(sorted(os.listdir(downloads)), before, "nothing saved when the authority fails")
    shot("timestamp-authority-failed")

    driver.js("document.getElementById('timestamp-url').value = ''; return true;")
    driver.type_into("#timestamp-url", authority + "/auth")
    driver.type_into("#timestamp-user", "user")
    driver.type_into("#timestamp-password", "secret")
    click(driver, "#profile-ad-rt")
    relay_requests(relay)
    click(driver, "#sign")
    name = wait_for(driver, "return !document.getElementById('result').hidden &&"
                            " document.getElementById('result-file').textContent;", "time-stamped signature saved")
    shown = driver.js("return [document.getElementById('result-timestamp').textContent,"
                      " document.getElementById('result-timestamp-warning').hidden ? null :"
                      " document.getElementById('result-timestamp-warning').textContent,"
                      " document.getElementById('result-signatures').textContent];")
    failures.check(re.match(r"Carimbo do tempo: \d\d/\d\d/\d{4} \d\d:\d\d:\d\d, dado por Carimbadora de Teste",
                            shown[0]), "result shows the time-stamp's time and authority: %r" % shown[0])
    failures.check(shown[1] and "AD-RT" in shown[1] and "ICP-Brasil" in shown[1],
                   "AD-RT stamped by an authority outside ICP-Brasil warned: %r" % shown[1])
    failures.check("Carimbo do tempo:" in shown[2] and "Carimbadora de Teste" in shown[2],
                   "signatures panel shows the time-stamp: %r" % shown[2])
    seen = relay_requests(relay)
    sent = [line for line in seen if line.split()[0] in SIGN_OPERATIONS]
    failures.equal(sent, ["sign_pdf_windows id timestamp=%s/auth user password" % authority],
                   "the request carries the authority, its user and a password")
    failures.check(not any("secret" in line for line in seen), "the password not in the relay's log")
    stored = json.loads(js_value(driver, "localStorage.getItem('tavrin.timestamp')") or "null")
    failures.equal(stored, {"on": True, "url": authority + "/auth", "user": "user"},
                   "setting, address and user remembered")
    failures.check("secret" not in js_value(driver, "JSON.stringify(Object.assign({}, localStorage))"),
                   "the password not stored")
    with open(os.path.join(downloads, name), "rb") as f:
        failures.check(b"/SubFilter /PBAD.PAdES" in f.read(), "signed as AD-RT, as chosen")
    driver.js("document.getElementById('result').scrollIntoView({block: 'center'}); return true;")
    shot("timestamp-signed-ad-rt")
    # Unticked quietly: a change would end the result, and leaving would then
    # ask first; a browser that restores form fields would keep it ticked.
    driver.js("document.getElementById('no-stamp').checked = false; return true;")

    driver.js("setTimeout(() => location.reload(), 50); return true;")
    time.sleep(0.5)
    again = wait_for(driver, "return document.readyState === 'complete' && document.getElementById('timestamp-on') &&"
                             " /pronto/.test(document.getElementById('certs-status').textContent) &&"
                             " [document.getElementById('timestamp-on').checked,"
                             " document.getElementById('timestamp-url').value,"
                             " document.getElementById('timestamp-user').value,"
                             " document.getElementById('timestamp-password').value,"
                             " document.getElementById('profile-ad-rt').checked];", "page reopened", 30)
    failures.equal(again, [True, authority + "/auth", "user", "", True],
                   "setting, address, user and format remembered; the password not")
    driver.js("document.getElementById('timestamp-url').value = '';"
              " document.getElementById('timestamp-user').value = ''; return true;")
    driver.type_into("#timestamp-url", authority + "/ok")
    click(driver, "#profile-pades")
    # The reopened page forgot the PFX file the batch signs with at last.
    click(driver, "#mode-pfx")
    driver.set_file("#pfx-input", paths["pfx"])
    click(driver, "#mode-store")
    driver.js("document.getElementById('timestamp-choice').scrollIntoView({block: 'center'}); return true;")
    shot("timestamp-setting-on")


def check_open_saved(driver, downloads, failures):
    """"Abrir PDF" and "Abrir pasta" where the host opens saved files (a
    recording stand-in for the system's opener, see OPENER_LOG), hidden where
    it does not; a path outside the output folder is refused."""
    outside = host_answers(driver, {"operation": "open_saved", "path": "/etc/hostname"})
    buttons = driver.js("return [...document.querySelectorAll('#batch-results button')].filter(b => !b.hidden)"
                        ".map(b => b.textContent);")
    if outside.startswith("Operação desconhecida"):
        failures.check("Abrir PDF" not in buttons and "Abrir pasta" not in buttons,
                       "no open buttons from a host without open_saved: %r" % buttons)
        return
    failures.check(not outside.startswith("ok"), "a path outside the output folder refused: %r" % outside)
    failures.check(buttons.count("Abrir PDF") == 2 and "Abrir pasta" in buttons, "open buttons: %r" % buttons)
    log = os.environ.get("TAVRIN_OPENER_LOG", "")
    click(driver, "#batch-results tbody button")
    click(driver, "#batch-open-folder")
    opened = wait_for(driver, "return /aberta/.test(document.getElementById('batch-copied').textContent) &&"
                              " document.getElementById('batch-copied').textContent;", "folder opened", 10)
    failures.equal(opened, "Pasta aberta.", "the folder opened")
    if log and os.path.exists(log):
        time.sleep(0.5)
        with open(log) as f:
            seen = f.read().splitlines()
        failures.check(len(seen) == 2 and seen[0].startswith(downloads) and seen[0].endswith(".pdf")
                       and seen[1].rstrip("/") == downloads, "what the system's opener was given: %r" % seen)


def long_pdf(path, count):
    """`count` A4 pages, each with a line of text across its top."""
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(count)),
                                                          count),
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i in range(count):
        content = b"BT /F1 24 Tf 60 720 Td (Documento longo de teste, pagina %d) Tj ET" % (i + 1)
        bodies.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                      b" /Contents %d 0 R >>" % (5 + 2 * i))
        bodies.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    with open(path, "wb") as f:
        f.write(pdf_of(bodies))


def page_shown(driver, number):
    wait_for(driver, "const i = document.getElementById('preview-image');"
                     " return document.getElementById('page-number').value === '%d' && !i.hidden &&"
                     " document.getElementById('preview').getAttribute('aria-busy') === 'false';" % number,
             "page %d shown" % number)


def check_pages(driver, folder, relay, failures, shot):
    """A ten-page PDF: sent to the host once and named by its id after (the
    bytes with every request to a host without ids); four quick clicks on
    "Próxima" draw at most two pages; the neighbours are drawn ahead; a host
    that forgot the document is sent it again by the page itself; a stamp
    over the page's text is pointed out where the host reports text boxes."""
    path = os.path.join(folder, "longo.pdf")
    long_pdf(path, 10)
    # Where the host cannot tell where text is, the relay says where the line
    # of text lies, as a drawing module that can would.
    boxes = host_answers(driver, {"operation": "pdf_render", "page": 0, "with_text_boxes": True,
                                  "pdf_base64": base64.b64encode(open(path, "rb").read()).decode()})
    base = {} if "text_boxes" in boxes else {"text_boxes": [{"x": 0.1, "y": 0.116, "w": 0.68, "h": 0.035}]}
    set_relay(relay, base)
    relay_requests(relay)
    driver.set_file("#pdf-input", path)
    page_shown(driver, 1)
    wait_for(driver, "return true;", "settled")
    time.sleep(1)
    seen = relay_requests(relay)
    ids = host_answers(driver, {"operation": "document_close", "document_id": "0" * 32})
    with_ids = not ids.startswith("Operação desconhecida")
    opened = [line for line in seen if line.startswith("document_open")]
    renders = [line for line in seen if line.startswith("pdf_render")]
    if with_ids:
        failures.check(len(opened) == 1 and all(line.endswith(" id") for line in seen if line not in opened),
                       "the file sent once, then named by its id: %r" % seen)
    else:
        failures.check(not opened and renders and all(line.endswith(" bytes") for line in renders),
                       "the bytes sent with each request to a host without ids: %r" % seen)
    failures.check(any("page=1 " in line for line in renders), "the next page drawn ahead: %r" % renders)
    first_check = next((i for i, line in enumerate(seen) if line.startswith("pdf_signatures")), len(seen))
    failures.check(any(line.startswith("pdf_render page=0") for line in seen[:first_check]),
                   "the first page drawn before the signatures are checked: %r" % seen)

    # Drawings as slow as a large scan's: the clicks come faster.
    # Four clicks 120 ms apart, as quick hands make them (sent from the page
    # itself: the driver's own round trips are slower on a busy machine).
    set_relay(relay, dict(base, delay_render=0.6))
    driver.js("const next = document.getElementById('page-next'); return (async () => { for (let i = 0; i < 4; i++)"
              " { next.click(); await new Promise((r) => setTimeout(r, 120)); } return true; })();")
    page_shown(driver, 5)
    set_relay(relay, base)
    seen = [line for line in relay_requests(relay) if line.startswith("pdf_render")]
    final = next((i for i, line in enumerate(seen) if "page=4 " in line), None)
    failures.check(final is not None and final + 1 <= 2, "four quick clicks draw at most two pages: %r" % seen)
    shot("four-quick-clicks")

    if with_ids:
        set_relay(relay, dict(base, forget_documents=True))
        driver.js("const n = document.getElementById('page-number'); n.value = '10';"
                  " n.dispatchEvent(new Event('change')); return true;")
        page_shown(driver, 10)
        set_relay(relay, base)
        seen = relay_requests(relay)
        failures.check(any(line.startswith("document_open") for line in seen),
                       "a forgotten document sent again by the page: %r" % seen)
        failures.equal(text_of(driver, "place-error"), None, "no error shown for a forgotten document")

    # The stamp over the text line at the top of the page.
    driver.js("document.getElementById('preview').focus(); return true;")
    driver.key("Enter")
    centre = text_of(driver, "stamp-text-warning")
    for _ in range(7):  # from the middle up to the line of text (about 12% to 15% from the top)
        driver.key("ArrowUp", shift=True)
    top = text_of(driver, "stamp-text-warning")
    failures.equal(centre, None, "no warning for a stamp on blank space")
    # Nothing else missing in the store mode: the button's hint is free. The
    # radio is clicked by the page itself, since the stamp's last move may
    # still scroll the page under a pointer aimed at it.
    driver.js("document.getElementById('mode-store').click(); return true;")
    try:
        wait_for(driver, "return /cobre parte do texto/.test(document.getElementById('sign-hint').textContent);",
                 "the warning beside the sign button", 10)
    except TimeoutError:
        pass
    failures.check("cobre parte do texto" in (text_of(driver, "sign-hint") or ""), "the warning beside the sign"
                   " button too: %r" % text_of(driver, "sign-hint"))
    failures.check(top and "cobre parte do texto" in " ".join(top.split()), "a stamp over text pointed out: %r" % top)
    driver.js("document.getElementById('stamp').scrollIntoView({block: 'center'}); return true;")
    shot("stamp-over-text")
    set_relay(relay, {})


def opener_stand_in(work, env):
    """An xdg-open first on the PATH of the browser (and so of the host it
    starts) that only writes down what it was asked to open."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(work, "opened.log")
    with open(os.path.join(folder, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n" % log)
    os.chmod(os.path.join(folder, "xdg-open"), 0o755)
    env["PATH"] = folder + os.pathsep + env.get("PATH", "")
    os.environ["TAVRIN_OPENER_LOG"] = log


def not_a_pdf(path):
    with open(path, "w") as f:
        f.write("Notas da reunião.\n")


def walk(driver, paths, downloads, register, set_viewport, failures, shots_folder):
    """The page as a person uses it, from a missing host to signed files, with
    a screenshot of each state. register() registers the host behind the
    relay and returns the relay's control file. Returns the placement made
    and the saved files (PFX, store)."""
    shot = Shots(driver, shots_folder)
    relay = {}

    def registered():
        relay["control"] = register()

    check_host_missing_then_registered(driver, registered, failures, shot)
    check_profile_choice(driver, failures, shot)
    check_certificates(driver, failures)
    check_no_store(driver, os.path.dirname(os.path.dirname(downloads)), failures, shot)
    check_document_handles(driver, failures)
    check_refused_after_good(driver, paths, failures, shot)
    placement = place_stamp(driver, failures, shot)
    placement["page"] = 1
    shot("stamp-placed")
    check_format_refusal(driver, paths, failures, shot)
    pfx_file = sign_with_pfx(driver, paths, downloads, relay["control"], failures, shot)
    store_file, lines = sign_with_store(driver, downloads, relay["control"], failures, shot)
    check_preview_lines(lines, store_file, failures)
    check_clear_of_bar(driver, set_viewport, failures, shot)
    check_stamp_layout(driver, failures)
    check_narrow(driver, set_viewport, failures, shot)
    check_signatures(driver, store_file, set_viewport, failures, shot)
    authority, address = start_authority(os.path.join(os.path.dirname(paths["pdf"]), "authority"))
    try:
        check_timestamp(driver, paths, downloads, relay["control"], address, failures, shot)
        batch_file = check_batch(driver, paths, store_file, downloads, relay["control"], failures, shot)
    finally:
        authority.terminate()
        authority.wait()
    page, rect = stamp_widget(batch_file) if os.path.isfile(batch_file) else (None, None)
    failures.equal(page, 1, "page of the stamp in the last document of the batch")
    check_pages(driver, os.path.dirname(paths["pdf"]), relay["control"], failures, shot)
    return placement, [pfx_file, store_file]


def check_stamp_layout(driver, failures):
    """The page's stamp layout on the host's own edge cases: a name too long
    for the box is cut with an ellipsis at 0.55 of its size, and a stamp too
    low for its lines keeps only the title and the holder."""
    got = driver.js("return import('./stamp-lines.js').then(m => {"
                    " const long = m.layoutStamp({title: '', holder: 'MARIA DA CONCEICAO DOS SANTOS PEREIRA"
                    " DE ALBUQUERQUE', lines: []}, 100, 30).lines[0];"
                    " const low = m.layoutStamp({title: 'ASSINADO DIGITALMENTE', holder: 'TITULAR',"
                    " lines: ['a', 'b', 'c']}, 180, 20).lines.map(l => l.text);"
                    " return {text: long.text, size: long.size, low}; });")
    # h 30: pad 3, available height 24, one line of rel 1: base 24 / 1.22, capped at 14.
    failures.check(got["text"].endswith("…") and not got["text"].endswith(" …")
                   and abs(got["size"] - 0.55 * 14) < 1e-9, "long holder cut as the host cuts it: %r" % got)
    failures.equal(got["low"], ["ASSINADO DIGITALMENTE", "TITULAR"], "lines of a stamp too low for them")
