// What signing answered, shown in the page's flow below step 4: the saved
// file's name and folder, buttons that open it or its folder (a host with
// "open_saved") and copy its path, the saved file's signatures when the
// host checked them, and a short sentence for screen readers in a region
// that is always on the page (a region that appears together with its text
// is missed by some readers).

import {renderSignatures, shownTime} from './signatures.js';
import {explainFailure} from './texts.js';

const $ = (id) => document.getElementById(id);

// result: the host's answer of a signature, or null to clear it. A host
// that checks signatures adds the saved file's report ("signatures"); a
// time-stamped one, the time-stamp ("timestamp"). result.profile: the
// format the page asked for.
// canOpen: the host opens saved files.
export function renderResult(result, canOpen = false) {
  $('result').hidden = !result;
  if (result) {
    $('result-file').textContent = result.file_name;
    $('result-folder').textContent = result.output_directory;
    $('result-copied').textContent = '';
  }
  renderTimestamp(result);
  $('result-open').hidden = !canOpen;
  $('result-open-folder').hidden = !canOpen;
  const box = $('result-signatures');
  if (result && Array.isArray(result.signatures)) {
    renderSignatures(box, result, {title: (words) => `Assinaturas do PDF salvo (${words}):`, ownLast: true});
  } else {
    box.hidden = true;
  }
}

// The authority's time (UTC) as this computer's clock shows it, to the second.
function localTime(iso) {
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return shownTime(iso);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(t.getDate())}/${two(t.getMonth() + 1)}/${t.getFullYear()} ` +
      `${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
}

// The time-stamp's time and authority; a warning when AD-RT, which expects
// an authority accredited by ICP-Brasil, was stamped by another one.
function renderTimestamp(result) {
  const stamp = result && result.timestamp;
  const line = $('result-timestamp');
  line.hidden = !(stamp && stamp.time);
  line.textContent = line.hidden ? '' : `Carimbo do tempo: ${localTime(stamp.time)}, dado por ` +
      `${stamp.authority || 'uma autoridade sem nome'}` +
      (stamp.trusted === false ? ', autoridade não confirmada como confiável' : '') + '.';
  const warning = $('result-timestamp-warning');
  const foreign = !!stamp && result.profile === 'icp-ad-rt' && stamp.icp_brasil === false;
  warning.hidden = !foreign;
  warning.textContent = foreign ? 'Atenção: o formato AD-RT pede um carimbo do tempo de uma autoridade ' +
      'credenciada na ICP-Brasil, e esta não é. A assinatura foi salva, mas um validador da ICP-Brasil vai ' +
      'apontar isso. Para cumprir a política, use uma autoridade credenciada.' : '';
}

export function announce(text) {
  const region = $('outcome');
  region.textContent = '';
  setTimeout(() => { region.textContent = text; }, 50);
}

// Copies a path; `note` (an element id) says how it went and `button`
// gets the focus back when a selection had to be used.
export async function copyPath(path, note = 'result-copied', button = 'result-copy') {
  let copied = false;
  try {
    await navigator.clipboard.writeText(path);
    copied = true;
  } catch (e) {
    // Where the clipboard API is refused: copy through a selection.
    const field = document.createElement('textarea');
    field.value = path;
    field.className = 'visually-hidden';
    document.body.append(field);
    field.select();
    copied = document.execCommand('copy');
    field.remove();
    $(button).focus();
  }
  $(note).textContent = copied ? 'Caminho copiado.' : `Não foi possível copiar. O caminho é ${path}`;
}

// Whether the host opens saved files: an older one does not know the
// operation. Asked once, with no path, which a host that knows it refuses.
export async function hostOpensSaved(host) {
  try {
    await host.request({operation: 'open_saved'});
    return true;
  } catch (e) {
    return !(e && e.kind === 'host' && /^Operação desconhecida/.test(e.message)) && e.kind === 'host';
  }
}

// Opens a saved file (or, folder true, its folder) with the system's
// program; a refusal is said in `note`.
export async function openSaved(host, path, folder, note) {
  $(note).textContent = '';
  try {
    await host.request(folder ? {operation: 'open_saved', path, folder: true} : {operation: 'open_saved', path});
    $(note).textContent = folder ? 'Pasta aberta.' : 'PDF aberto.';
  } catch (e) {
    $(note).textContent = `Não foi possível abrir. ${explainFailure(e).text}`;
  }
}
