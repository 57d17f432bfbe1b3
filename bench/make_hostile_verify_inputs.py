#!/usr/bin/env python3
"""Two files made to cost a signature checker much for their size.

bomb.pdf (about 130 KB): a page tree inside an object stream that inflates
to 120 MiB, then 16 incremental updates, each adding a signature field
whose value is junk.
shared.pdf (about 16 MB): 100 signature dictionaries whose /Contents is
one 8 MiB string object.

    make_hostile_verify_inputs.py FOLDER
"""
import os
import sys
import zlib


class Pdf:
    def __init__(self):
        self.out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        self.offsets = {}

    def obj(self, num, body):
        self.offsets[num] = len(self.out)
        self.out += b"%d 0 obj\n" % num + body + b"\nendobj\n"

    def stream(self, num, entries, data):
        self.obj(num, b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")


def xref_stream(pdf, num, compressed, trailer):
    x = len(pdf.out)
    pdf.offsets[num] = x
    rows = bytearray()
    for i in range(num + 1):
        if i in pdf.offsets:
            rows += bytes([1]) + pdf.offsets[i].to_bytes(4, "big") + b"\0\0"
        elif i in compressed:
            s, idx = compressed[i]
            rows += bytes([2]) + s.to_bytes(4, "big") + idx.to_bytes(2, "big")
        else:
            rows += bytes([0, 0, 0, 0, 0, 0xFF, 0xFF])
    pdf.out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] " % (num, num + 1) + trailer +
                b" /Length %d >>\nstream\n" % len(rows) + bytes(rows) + b"\nendstream\nendobj\n")
    pdf.out += b"startxref\n%d\n%%%%EOF\n" % x
    return x


def update(data, objects, size, prev):
    out = bytearray(data)
    offs = []
    for num, body in objects:
        offs.append((num, len(out)))
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    x = len(out)
    out += b"xref\n0 1\n0000000000 65535 f\r\n"
    for num, at in offs:
        out += b"%d 1\n%010d 00000 n\r\n" % (num, at)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size, prev, x)
    return out, x


def junk_signature(data, sig, widget, fields, size, prev):
    """An update adding a signature field whose value is 1 KB of junk,
    its ranges covering the update as a signer's would."""
    placeholder = b"[0 0000000000 0000000000 0000000000]"
    sigdict = (b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange " +
               placeholder + b" /Contents <" + b"AB" * 1024 + b"> >>")
    form = b"<< /Fields [" + b" ".join(b"%d 0 R" % f for f in fields) + b"] /SigFlags 3 >>"
    out, x = update(data, [(3, form), (sig, sigdict),
                           (widget, b"<< /FT /Sig /T (Junk%d) /V %d 0 R /Type /Annot /Subtype /Widget "
                                    b"/Rect [0 0 0 0] /P 4 0 R >>" % (widget, sig))], size, prev)
    a = out.index(b"/Contents <", len(data)) + 10
    b = out.index(b">", a) + 1
    br = b"[0 %d %d %d]" % (a, b, len(out) - b)
    at = out.index(placeholder, len(data))
    out[at:at + len(placeholder)] = br + b" " * (len(placeholder) - len(br))
    return out, x


def bomb(path):
    pdf = Pdf()
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>")
    pdf.obj(3, b"<< /Fields [] >>")
    pdf.obj(4, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R >>")
    pdf.stream(5, b"", b"BT /F1 18 Tf 72 760 Td (Contrato) Tj ET")
    objects = [b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>", b"(" + b" " * (120 << 20) + b")"]
    header, body = b"", b""
    for num, o in zip((2, 11), objects):
        header += b"%d %d " % (num, len(body))
        body += o + b"\n"
    packed = zlib.compress(header + body, 9)
    pdf.stream(10, b"/Type /ObjStm /N 2 /First %d /Filter /FlateDecode" % len(header), packed)
    prev = xref_stream(pdf, 12, {2: (10, 0), 11: (10, 1)}, b"/Root 1 0 R")
    data, fields, size = bytes(pdf.out), [], 13
    for i in range(16):
        sig, widget = size, size + 1
        fields.append(widget)
        data, prev = junk_signature(data, sig, widget, fields, size + 2, prev)
        size += 2
    open(path, "wb").write(data)


def shared(path):
    pdf = Pdf()
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>")
    widgets = list(range(200, 300))
    pdf.obj(3, b"<< /Fields [" + b" ".join(b"%d 0 R" % w for w in widgets) + b"] /SigFlags 3 >>")
    pdf.obj(4, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R >>")
    pdf.stream(5, b"", b"BT /F1 18 Tf 72 760 Td (Contrato) Tj ET")
    pdf.obj(6, b"<" + b"3082" + b"AB" * (8 << 20) + b">")
    for i, w in enumerate(widgets):
        pdf.obj(100 + i, b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                         b"/ByteRange [0 10 20 30] /Contents 6 0 R >>")
        pdf.obj(w, b"<< /FT /Sig /T (S%d) /V %d 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 4 0 R >>"
                % (i, 100 + i))
    size = max(pdf.offsets) + 1
    x = len(pdf.out)
    pdf.out += b"xref\n0 %d\n" % size
    for i in range(size):
        pdf.out += (b"%010d 00000 n\r\n" % pdf.offsets[i]) if i in pdf.offsets else b"0000000000 65535 f\r\n"
    pdf.out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, x)
    open(path, "wb").write(pdf.out)


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    if not os.path.exists(os.path.join(folder, "bomb.pdf")):
        bomb(os.path.join(folder, "bomb.pdf"))
    if not os.path.exists(os.path.join(folder, "shared.pdf")):
        shared(os.path.join(folder, "shared.pdf"))
