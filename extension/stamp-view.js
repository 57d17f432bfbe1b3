// Draws the stamp's preview: the lines the host will draw (stamp-lines.js)
// as an SVG in the stamp's own points, so it scales with the box at any zoom.
import {layoutStamp} from './stamp-lines.js';

const SVG = 'http://www.w3.org/2000/svg';
const FONT = 'Helvetica, Arial, "Liberation Sans", "Nimbus Sans", sans-serif';

function rgb([r, g, b]) {
  return `rgb(${Math.round(r * 255)}, ${Math.round(g * 255)}, ${Math.round(b * 255)})`;
}

function element(name, attributes) {
  const e = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) e.setAttribute(key, String(value));
  return e;
}

// svg: the stamp's <svg>; texts: stampTexts(); w, h: the stamp in points.
export function drawStamp(svg, texts, w, h) {
  const layout = layoutStamp(texts, w, h);
  svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
  const accent = rgb(layout.accent);
  const parts = [
    element('rect', {x: 0, y: 0, width: w, height: h, fill: 'white'}),
    element('rect', {x: 0, y: 0, width: layout.bar, height: h, fill: accent}),
    element('rect', {x: 0.375, y: 0.375, width: Math.max(w - 0.75, 0), height: Math.max(h - 0.75, 0),
                     fill: 'none', stroke: accent, 'stroke-width': 0.75}),
  ];
  for (const line of layout.lines) {
    const text = element('text', {x: line.x, y: line.baseline, 'font-size': line.size, 'font-family': FONT,
                                  'font-weight': line.bold ? 'bold' : 'normal', fill: rgb(line.color)});
    // The host's width tables decide the line's length; the browser's font
    // is stretched to it so that the preview wraps and cuts nothing itself.
    if (line.width > 0) {
      text.setAttribute('textLength', String(line.width));
      text.setAttribute('lengthAdjust', 'spacingAndGlyphs');
    }
    text.textContent = line.text;
    parts.push(text);
  }
  svg.replaceChildren(...parts);
  return layout;
}
