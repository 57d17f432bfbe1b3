// The stamp as the host draws it: the same lines, the same sizes, the same
// cuts. The host writes each line in Helvetica (bold for the title and the
// holder) with WinAnsi bytes; the preview measures with the same width
// tables, so a line that the host shrinks or cuts is shrunk or cut here too.

// Advance widths in thousandths of the font size, indexed by WinAnsi byte
// from 0x20; the control bytes below are 0.
function widthTable(from0x20) {
  return [...new Array(0x20).fill(0), ...from0x20];
}

const HELVETICA = widthTable([
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 20
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 30
  1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 40
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 50
  333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 60
  556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 761,  // 70
  556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,  // 80
  0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,  // 90
  278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // A0
  400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // B0
  667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // C0
  722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // D0
  556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,  // E0
  556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,  // F0
]);
const HELVETICA_BOLD = widthTable([
  278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  // 20
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  // 30
  975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  // 40
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  // 50
  333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  // 60
  611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, 761,  // 70
  556, 0, 278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,  // 80
  0, 278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944, 0, 500, 667,  // 90
  278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // A0
  400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // B0
  722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // C0
  722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // D0
  556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,  // E0
  611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,  // F0
]);

// The 27 characters that Windows-1252 places in 0x80 to 0x9F.
const WIN_ANSI_EXTRAS = new Map([
  [0x0152, 0x8C], [0x0153, 0x9C], [0x0160, 0x8A], [0x0161, 0x9A], [0x0178, 0x9F],
  [0x017D, 0x8E], [0x017E, 0x9E], [0x0192, 0x83], [0x02C6, 0x88], [0x02DC, 0x98],
  [0x2013, 0x96], [0x2014, 0x97], [0x2018, 0x91], [0x2019, 0x92], [0x201A, 0x82],
  [0x201C, 0x93], [0x201D, 0x94], [0x201E, 0x84], [0x2020, 0x86], [0x2021, 0x87],
  [0x2022, 0x95], [0x2026, 0x85], [0x2030, 0x89], [0x2039, 0x8B], [0x203A, 0x9B],
  [0x20AC, 0x80], [0x2122, 0x99],
]);
const FROM_WIN_ANSI = new Map([...WIN_ANSI_EXTRAS].map(([cp, byte]) => [byte, cp]));
const ELLIPSIS = 0x85;

const TITLE = 'ASSINADO DIGITALMENTE';
const LEADING = 1.22;           // line height, in font sizes
const ASCENT = 0.866;           // baseline below a line's top, in font sizes
const MAX_BASE_SIZE = 14;
const MIN_SMALL_LINE = 4.2;     // a 0.7 line below this is dropped
export const MIN_STAMP_HEIGHT = 36;  // points: below it the lines get hard to read

const COLORS = {
  title: [0.118, 0.251, 0.686],
  holder: [0.043, 0.067, 0.125],
  line: [0.278, 0.333, 0.412],
  accent: [0.145, 0.388, 0.922],
};

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// The WinAnsi bytes the host writes for a text: characters it cannot encode
// become "?", tabs and line breaks spaces.
export function toWinAnsi(text) {
  const bytes = [];
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    if (cp === 0x09 || cp === 0x0A || cp === 0x0D) bytes.push(0x20);
    else if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) bytes.push(cp);
    else if (WIN_ANSI_EXTRAS.has(cp)) bytes.push(WIN_ANSI_EXTRAS.get(cp));
    else bytes.push(0x3F);
  }
  return bytes;
}

function fromWinAnsi(bytes) {
  return String.fromCodePoint(...bytes.map((b) => FROM_WIN_ANSI.get(b) ?? b));
}

function textWidth(bytes, widths) {
  return bytes.reduce((sum, b) => sum + widths[b], 0);
}

function truncateToWidth(bytes, widths, size, maxWidth) {
  if (textWidth(bytes, widths) * size / 1000 <= maxWidth) return bytes;
  const ellipsis = widths[ELLIPSIS] * size / 1000;
  let prefix = [];
  for (let n = bytes.length; n >= 1; n--) {
    if (textWidth(bytes.slice(0, n), widths) * size / 1000 + ellipsis <= maxWidth) {
      prefix = bytes.slice(0, n);
      break;
    }
  }
  while (prefix.length && prefix[prefix.length - 1] === 0x20) prefix.pop();
  return [...prefix, ELLIPSIS];
}

// The holder's name as the host puts it on the stamp: an ICP-Brasil common
// name without its ":" and CPF/CNPJ digits.
export function holderName(subject) {
  const name = subject || '';
  const colon = name.lastIndexOf(':');
  if (colon > 0 && /^[0-9]{11,}$/.test(name.slice(colon + 1))) return name.slice(0, colon).trim();
  return name;
}

function two(n) {
  return String(n).padStart(2, '0');
}

// "Data: 05/03/2026 14:07:09 -03:00", in local time.
export function stampDateLine(when) {
  const offset = -when.getTimezoneOffset();
  const magnitude = Math.abs(offset);
  return `Data: ${two(when.getDate())}/${two(when.getMonth() + 1)}/${when.getFullYear()} ` +
      `${two(when.getHours())}:${two(when.getMinutes())}:${two(when.getSeconds())} ` +
      `${offset < 0 ? '-' : '+'}${two(Math.floor(magnitude / 60))}:${two(magnitude % 60)}`;
}

// The texts of a stamp signed now with a certificate of the list (cert may be
// null when the certificate is not known yet: a PFX file is read only when
// signing).
export function stampTexts(cert, when = new Date()) {
  if (!cert) {
    return {title: TITLE, holder: 'Nome do titular', lines: ['Emitido por: autoridade certificadora',
      stampDateLine(when), 'Assinatura digital · Tavrin Sign']};
  }
  return {
    title: TITLE,
    holder: holderName(cert.subject),
    lines: [`Emitido por: ${cert.issuer}`, stampDateLine(when),
      cert.is_icp ? 'Certificado ICP-Brasil · Tavrin Sign' : 'Assinatura digital · Tavrin Sign'],
  };
}

function stampLines(texts) {
  const lines = [];
  const add = (text, bold, rel, color) => {
    if (text) lines.push({bytes: toWinAnsi(text), bold, rel, color});
  };
  add(texts.title, true, 0.8, COLORS.title);
  add(texts.holder, true, 1.0, COLORS.holder);
  for (const line of texts.lines) add(line, false, 0.7, COLORS.line);
  return lines;
}

function frame(h) {
  return {bar: clamp(0.07 * h, 2, 7), pad: clamp(0.1 * h, 1.5, 9)};
}

// The base font size for a stamp h points high, and how many lines fit.
function baseSize(lines, h) {
  const {pad} = frame(h);
  const th = h - 2 * pad;
  let n = lines.length;
  let g = 0;
  for (;;) {
    const s = lines.slice(0, n).reduce((sum, l) => sum + l.rel, 0);
    if (s === 0) { g = 0; break; }
    g = th / (LEADING * s);
    if (0.7 * g >= MIN_SMALL_LINE || n <= 2) break;
    n--;
  }
  return {n, base: Math.min(g, MAX_BASE_SIZE)};
}

// What the host draws in a stamp of w by h points: the accent bar, and each
// line with its text (cut as the host cuts it), font, size, colour and
// baseline, measured from the stamp's top.
export function layoutStamp(texts, w, h) {
  const lines = stampLines(texts);
  const {bar, pad} = frame(h);
  const tw = w - bar - 2 * pad;
  const th = h - 2 * pad;
  const {n, base} = baseSize(lines, h);
  const drawn = [];
  if (tw > 4 && th > 3 && base > 0) {
    let block = 0;
    for (const line of lines.slice(0, n)) {
      const widths = line.bold ? HELVETICA_BOLD : HELVETICA;
      const f = line.rel * base;
      const natural = textWidth(line.bytes, widths) * f / 1000;
      let size = natural > tw ? tw * f / natural : f;
      let bytes = line.bytes;
      const smallest = Math.max(3, 0.55 * f);
      if (size < smallest) {
        size = smallest;
        bytes = truncateToWidth(bytes, widths, size, tw);
      }
      drawn.push({text: fromWinAnsi(bytes), bold: line.bold, color: line.color, size,
                  width: textWidth(bytes, widths) * size / 1000});
      block += LEADING * size;
    }
    let top = pad + (th - block) / 2;
    for (const line of drawn) {
      line.x = pad + bar;
      line.baseline = top + ASCENT * line.size;
      top += LEADING * line.size;
    }
  }
  return {w, h, bar, accent: COLORS.accent, lines: drawn};
}

// The smallest stamp that stays legible: MIN_STAMP_HEIGHT points high, and
// wide enough for the title and the holder's name at that height uncut.
export function minimumStampSize(texts) {
  const h = MIN_STAMP_HEIGHT;
  const lines = stampLines(texts);
  const {bar, pad} = frame(h);
  const {n, base} = baseSize(lines, h);
  const widest = lines.slice(0, Math.min(n, 2)).reduce((most, line) => Math.max(most,
      textWidth(line.bytes, line.bold ? HELVETICA_BOLD : HELVETICA) * line.rel * base / 1000), 0);
  return {w: Math.ceil(widest + bar + 2 * pad), h};
}
