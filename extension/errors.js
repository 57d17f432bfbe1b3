// Failures shown beside the field they are about: the plain sentence, the
// original text under "Detalhes", and the field marked invalid and described
// by the message.

// Each place a failure can be shown, and the control it belongs to.
const PLACES = {
  'pdf': {box: 'pdf-error', control: 'pdf-input'},
  'place': {box: 'place-error', control: 'preview'},
  'cert': {box: 'cert-error', control: 'cert-list'},
  'pfx-file': {box: 'pfx-file-error', control: 'pfx-input'},
  'pfx-password': {box: 'pfx-password-error', control: 'pfx-password'},
  'sign': {box: 'sign-error', control: 'sign', notInvalid: true},
};

const $ = (id) => document.getElementById(id);

function describedBy(control, id, on) {
  const ids = (control.getAttribute('aria-describedby') || '').split(/\s+/).filter((x) => x && x !== id);
  if (on) ids.push(id);
  if (ids.length) control.setAttribute('aria-describedby', ids.join(' '));
  else control.removeAttribute('aria-describedby');
}

// Shows {text, detail} at place (a key of PLACES); returns the control.
export function showError(place, {text, detail}) {
  const {box, control, notInvalid} = PLACES[place];
  const element = $(box);
  const message = document.createElement('p');
  message.className = 'error-text';
  message.textContent = text;
  element.replaceChildren(message);
  if (detail) {
    const details = document.createElement('details');
    details.className = 'details';
    const summary = document.createElement('summary');
    summary.textContent = 'Detalhes';
    const original = document.createElement('p');
    original.textContent = detail;
    details.append(summary, original);
    element.append(details);
  }
  element.hidden = false;
  const target = $(control);
  // The sign button describes the failure but is not itself wrong.
  if (!notInvalid) target.setAttribute('aria-invalid', 'true');
  describedBy(target, box, true);
  return target;
}

export function clearError(place) {
  const {box, control} = PLACES[place];
  const element = $(box);
  if (element.hidden) return;
  element.hidden = true;
  element.replaceChildren();
  const target = $(control);
  target.removeAttribute('aria-invalid');
  describedBy(target, box, false);
}

export function clearErrors(...places) {
  for (const place of places.length ? places : Object.keys(PLACES)) clearError(place);
}
