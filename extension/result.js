// What signing answered, shown where the person is: the saved file's name
// and folder with a button that copies its path, the saved file's
// signatures when the host checked them, and a short sentence for
// screen readers in a region that is always on the page (a region that
// appears together with its text is missed by some readers).

import {renderSignatures} from './signatures.js';

const $ = (id) => document.getElementById(id);

// result: the host's answer of a signature, or null to clear it. A host
// that checks signatures adds the saved file's report ("signatures").
export function renderResult(result) {
  $('result').hidden = !result;
  if (result) {
    $('result-file').textContent = result.file_name;
    $('result-folder').textContent = result.output_directory;
    $('result-copied').textContent = '';
  }
  const box = $('result-signatures');
  if (result && Array.isArray(result.signatures)) {
    renderSignatures(box, result, {title: (n) => `Assinaturas do PDF salvo (${n}):`});
  } else {
    box.hidden = true;
  }
}

export function announce(text) {
  const region = $('outcome');
  region.textContent = '';
  setTimeout(() => { region.textContent = text; }, 50);
}

export async function copyPath(path) {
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
    $('result-copy').focus();
  }
  $('result-copied').textContent = copied ? 'Caminho copiado.' : `Não foi possível copiar. O caminho é ${path}`;
}
