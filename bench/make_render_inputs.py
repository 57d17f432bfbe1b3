#!/usr/bin/env python3
"""Makes the one-page PDFs of the rendering benchmark in OUTDIR:
  vector.pdf  an A4 page of 10,000 curves and filled shapes (a dense map or
              engineering drawing), deterministic
  image.pdf   an A4 page showing one 4,000 x 3,000 RGB photograph-like picture
              (smooth gradients with fine grain), Flate-compressed
The text page is cut from a real document by render_bench.sh.
usage: make_render_inputs.py OUTDIR
"""
import math
import os
import random
import sys
import zlib


def write_pdf(path, objects):
    """A PDF whose object i + 1 is objects[i], with a correct xref table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def one_page(path, content, resources=b"<< >>", extra_objects=()):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources " + resources + b" /Contents 4 0 R >>",
        stream(b"/Filter /FlateDecode", zlib.compress(content, 6)),
        *extra_objects,
    ]
    write_pdf(path, objects)


def vector(path, shapes=10000):
    rnd = random.Random(1240)
    ops = []
    for i in range(shapes):
        r, g, b = rnd.random(), rnd.random(), rnd.random()
        x, y = rnd.uniform(0, 595), rnd.uniform(0, 842)
        if i % 3 == 0:
            # A filled polygon of 5 to 9 corners.
            corners = rnd.randint(5, 9)
            radius = rnd.uniform(2, 25)
            ops.append(b"%.3f %.3f %.3f rg" % (r, g, b))
            for k in range(corners):
                a = 2 * math.pi * k / corners
                px, py = x + radius * math.cos(a) * rnd.uniform(0.5, 1), y + radius * math.sin(a) * rnd.uniform(0.5, 1)
                ops.append(b"%.2f %.2f %s" % (px, py, b"m" if k == 0 else b"l"))
            ops.append(b"h f")
        else:
            # A stroked run of three Bezier curves.
            ops.append(b"%.3f %.3f %.3f RG %.2f w %.2f %.2f m" % (r, g, b, rnd.uniform(0.1, 2.5), x, y))
            for _ in range(3):
                pts = [(x + rnd.uniform(-40, 40), y + rnd.uniform(-40, 40)) for _ in range(3)]
                ops.append(b" ".join(b"%.2f %.2f" % p for p in pts) + b" c")
                x, y = pts[-1]
            ops.append(b"S")
    one_page(path, b"\n".join(ops) + b"\n")


def image(path, width=4000, height=3000):
    rnd = random.Random(3000)
    grain = bytes(rnd.getrandbits(4) for _ in range(4096))
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # PNG predictor byte: none
        fy = y / height
        line = bytearray(width * 3)
        for x in range(0, width, 4):
            fx = x / width
            base = (int(255 * fx), int(255 * fy), int(128 + 127 * math.sin(6 * fx + 4 * fy)))
            for k in range(4):
                n = grain[(x + k + y * 7) & 4095]
                i = (x + k) * 3
                line[i] = min(255, base[0] + n)
                line[i + 1] = min(255, base[1] + n)
                line[i + 2] = min(255, base[2] + n)
        rows += line
    picture = stream(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
        b" /Filter /FlateDecode /DecodeParms << /Predictor 10 /Colors 3 /Columns %d >>" % (width, height, width),
        zlib.compress(bytes(rows), 6),
    )
    content = b"q 555 0 0 416 20 400 cm /Im0 Do Q\n"
    one_page(path, content, b"<< /XObject << /Im0 5 0 R >> >>", [picture])


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    vector(os.path.join(out, "vector.pdf"))
    image(os.path.join(out, "image.pdf"))
