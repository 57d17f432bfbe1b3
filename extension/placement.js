// Placing the stamp on the previewed page, by mouse and by keyboard. A
// placement is {page, x, y, w, h} in fractions of the displayed page, as the
// host takes it; every placement made here stays inside the page and is at
// least the legible minimum in size.

const DRAG_THRESHOLD = 4;  // pixels before a press becomes a drag
const KEY_STEP = 0.01;     // fraction of the page per arrow key
const KEY_BIG_STEP = 0.05; // with Shift

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// A placement made to fit: at least min ({w, h} in fractions) and inside the
// page, moved rather than shrunk where it can be.
export function fitPlacement(p, min) {
  const w = clamp(p.w, Math.min(min.w, 1), 1);
  const h = clamp(p.h, Math.min(min.h, 1), 1);
  return {page: p.page, x: clamp(p.x, 0, 1 - w), y: clamp(p.y, 0, 1 - h), w, h};
}

// The rectangle between a fixed corner (ax, ay) and the pointer (u, v), at
// least min, grown away from the fixed corner.
function spanned(page, ax, ay, u, v, min) {
  let x0 = Math.min(ax, u);
  let x1 = Math.max(ax, u);
  let y0 = Math.min(ay, v);
  let y1 = Math.max(ay, v);
  if (x1 - x0 < min.w) {
    if (u < ax) x0 = ax - min.w; else x1 = ax + min.w;
  }
  if (y1 - y0 < min.h) {
    if (v < ay) y0 = ay - min.h; else y1 = ay + min.h;
  }
  return fitPlacement({page, x: x0, y: y0, w: x1 - x0, h: y1 - y0}, min);
}

// Wires the preview element. host: {
//   canPlace(): whether a stamp may be placed now;
//   page(): the page shown; placement(): the current placement or null;
//   minimum(): the smallest stamp in fractions {w, h};
//   defaultSize(): a new stamp's size in fractions {w, h};
//   set(placement, how): stores a placement (null removes it); how is
//     'move', 'resize' or 'place', for what to announce;
//   settled(): a drag ended or a key moved the stamp }
export function setUpPlacing(preview, image, host) {
  let drag = null;

  const fractionsAt = (event) => {
    const box = image.getBoundingClientRect();
    return {u: clamp((event.clientX - box.left) / box.width, 0, 1),
            v: clamp((event.clientY - box.top) / box.height, 0, 1)};
  };
  const shownPlacement = () => {
    const p = host.placement();
    return p && p.page === host.page() ? p : null;
  };
  const placeAt = (u, v) => {
    const p = shownPlacement();
    const size = p || host.defaultSize();
    host.set(fitPlacement({page: host.page(), x: u - size.w / 2, y: v - size.h / 2, w: size.w, h: size.h},
                          host.minimum()), 'place');
  };

  preview.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !host.canPlace()) return;
    event.preventDefault();
    preview.focus();
    preview.setPointerCapture(event.pointerId);
    const at = fractionsAt(event);
    const p = shownPlacement();
    const handle = event.target.closest('[data-handle]');
    const onStamp = event.target.closest('.stamp');
    let kind = 'draw';
    let anchor = at;
    if (p && handle) {
      kind = 'resize';
      const corner = handle.dataset.handle;
      anchor = {u: corner.includes('w') ? p.x + p.w : p.x, v: corner.includes('n') ? p.y + p.h : p.y};
    } else if (p && onStamp) {
      kind = 'move';
      anchor = {u: at.u - p.x, v: at.v - p.y};
    }
    drag = {kind, anchor, start: at, x: event.clientX, y: event.clientY, moved: false};
  });

  preview.addEventListener('pointermove', (event) => {
    if (!drag) return;
    if (!drag.moved && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < DRAG_THRESHOLD) return;
    drag.moved = true;
    const here = fractionsAt(event);
    const min = host.minimum();
    if (drag.kind === 'move') {
      const p = shownPlacement();
      host.set(fitPlacement({...p, x: here.u - drag.anchor.u, y: here.v - drag.anchor.v}, min), 'move');
    } else {
      host.set(spanned(host.page(), drag.anchor.u, drag.anchor.v, here.u, here.v, min),
               drag.kind === 'draw' ? 'place' : 'resize');
    }
  });

  const finish = () => {
    if (!drag) return;
    const {kind, start, moved} = drag;
    drag = null;
    if (!moved && kind === 'draw') placeAt(start.u, start.v);
    host.settled();
  };
  preview.addEventListener('pointerup', finish);
  preview.addEventListener('pointercancel', finish);

  preview.addEventListener('keydown', (event) => {
    if (!host.canPlace()) return;
    const step = event.shiftKey ? KEY_BIG_STEP : KEY_STEP;
    const arrows = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step]};
    if (event.key in arrows) {
      event.preventDefault();
      const p = shownPlacement();
      if (!p) {
        placeAt(0.5, 0.5);
        return;
      }
      const [dx, dy] = arrows[event.key];
      if (event.altKey) {
        host.set(fitPlacement({...p, w: p.w + dx, h: p.h + dy}, host.minimum()), 'resize');
      } else {
        host.set(fitPlacement({...p, x: p.x + dx, y: p.y + dy}, host.minimum()), 'move');
      }
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      placeAt(0.5, 0.5);
    } else if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      host.set(null, 'place');
    } else {
      return;
    }
    host.settled();
  });
}
