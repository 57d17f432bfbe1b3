// Several PDFs signed in one go. The stamp is placed once, on the first
// document's preview, and goes to the same relative position on each
// document's first page, last page or the page of the same number; a
// document without that page is reported and not signed. One signing
// session serves every document, so a token's PIN is asked once; each
// document is sent to the host once, when the list is made, and named by
// its id when signed (an older host is sent each one again at its turn).

import {documentHandle, readAsBase64, refuseBeforeReading, requestAbout, sendDocument} from './document.js';
import {explainFailure, formatSize} from './texts.js';
import {HostError} from './host.js';
import {countWords} from './signatures.js';

const $ = (id) => document.getElementById(id);

// The page of a document of `count` pages that gets the stamp, or -1 when
// it has no such page. rule: 'first', 'last' or 'same' (placed on `page`).
export function targetPage(rule, page, count) {
  if (rule === 'first') return count > 0 ? 0 : -1;
  if (rule === 'last') return count - 1;
  return page < count ? page : -1;
}

// A chosen file in the list: {file, name, size, pages (a count, or null
// while unknown), error ('' or why it cannot be signed), signatures (what
// pdf_signatures answered, or null), handle (document.js, once sent)}.
export function batchItem(file) {
  return {file, name: file.name, size: file.size, pages: null, error: '', signatures: null, handle: null};
}

// Why a listed document will not be signed with this stamp, or ''.
// placement: null for no stamp.
export function skipReason(item, placement, rule) {
  if (item.error) return item.error;
  if (placement && item.pages !== null && targetPage(rule, placement.page, item.pages) < 0) {
    return `sem a página ${placement.page + 1}: não será assinado`;
  }
  return '';
}

// The documents that would be signed.
export function signable(items, placement, rule) {
  return items.filter((item) => !skipReason(item, placement, rule));
}

// What the list says of a document's signatures.
export function signaturesCell(report) {
  const list = report ? report.signatures || [] : null;
  if (!list) return '—';
  if (list.length === 0) return 'nenhuma';
  const parts = [countWords(list).replace(/ assinaturas?$/, '')];
  const invalid = list.filter((s) => s.verdict === 'invalid').length;
  if (invalid) parts.push(invalid === 1 ? '1 inválida' : `${invalid} inválidas`);
  if (list.some((s) => s.certification && s.certification.level === 1)) {
    parts.push('certificado sem permitir alterações');
  }
  return parts.join(', ');
}

// Finds each document's page count and signatures through the host, one
// at a time.
// onUpdate() hears of each answer; isCurrent() says the list still stands.
export async function countPages(host, items, onUpdate, isCurrent) {
  for (const item of items) {
    if (!isCurrent()) return;
    if (item.pages !== null || item.error) continue;
    const early = refuseBeforeReading(item.file, formatSize);
    if (early) {
      item.error = early;
    } else {
      try {
        const base64 = await readAsBase64(item.file, () => {}).promise;
        const handle = documentHandle(item.file);
        await sendDocument(host, handle, base64);
        item.handle = handle;
        const info = await requestAbout(host, handle, {operation: 'pdf_info'});
        item.pages = (info.pages || []).length;
        // A host that cannot check signatures still signs.
        item.signatures = await requestAbout(host, handle, {operation: 'pdf_signatures'}).catch(() => null);
      } catch (e) {
        item.error = e instanceof HostError ? explainFailure(e).text : 'O arquivo não pôde ser lido.';
      }
    }
    if (isCurrent()) onUpdate();
  }
}

// The list, each document flagged when it will not be signed with this
// stamp (placement null: no stamp).
export function renderBatchList(items, placement, rule) {
  const body = $('batch-list').querySelector('tbody');
  body.replaceChildren(...items.map((item) => {
    const row = document.createElement('tr');
    const skip = skipReason(item, placement, rule);
    let pages = item.error ? item.error : item.pages === null ? '…' :
        `${item.pages} ${item.pages === 1 ? 'página' : 'páginas'}`;
    if (skip && !item.error) pages += ` — ${skip}`;
    for (const text of [item.name, pages, formatSize(item.size), item.error ? '' : signaturesCell(item.signatures)]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    if (skip) row.className = 'refused';
    return row;
  }));
  const count = signable(items, placement, rule).length;
  $('batch-count').textContent = count === items.length ? `${items.length} PDFs escolhidos:` :
      `${items.length} PDFs escolhidos; ${count} ${count === 1 ? 'será assinado' : 'serão assinados'}:`;
}

// pinEachTime: the key asks for its PIN at every signature (the host said so).
export function renderBatchProgress(done, total, name, pinEachTime) {
  $('batch-progress').max = total;
  $('batch-progress').value = done;
  $('batch-progress-text').textContent = name ? `Assinando ${done + 1} de ${total}: ${name}` :
      `${done} de ${total} assinados.`;
  $('batch-pin-note').hidden = !pinEachTime;
}

// Results that Stop left for later.
export const interrupted = (results) => (results || []).filter((r) => r.interrupted);

// results: [{name, saved ('' when not signed), path, folder, text,
// interrupted}]. onOpen(path), when given, adds "Abrir PDF" to each saved row.
export function renderBatchResults(results, onOpen = null) {
  const box = $('batch-results');
  box.hidden = !results;
  if (!results) return;
  const signed = results.filter((r) => r.saved).length;
  $('batch-results-title').textContent = `${signed} de ${results.length} PDFs assinados e salvos.`;
  const folder = (results.find((r) => r.folder) || {}).folder || '';
  box.querySelector('.result-folder').hidden = !folder;
  $('batch-results-folder').textContent = folder;
  $('batch-copy-folder').hidden = !folder;
  $('batch-open-folder').hidden = !folder || !onOpen;
  $('batch-copied').textContent = '';
  const rest = interrupted(results).length;
  $('batch-rest').hidden = rest === 0;
  $('batch-rest').textContent = rest === 1 ? 'Assinar o 1 que falta' : `Assinar os ${rest} que faltam`;
  box.querySelector('tbody').replaceChildren(...results.map((r) => {
    const row = document.createElement('tr');
    row.className = r.saved ? 'saved' : 'failed';
    const name = document.createElement('td');
    name.textContent = r.name;
    const outcome = document.createElement('td');
    outcome.textContent = r.saved ? `Salvo como ${r.saved}` : `Não assinado: ${r.text}`;
    const open = document.createElement('td');
    if (r.saved && r.path && onOpen) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'link';
      button.textContent = 'Abrir PDF';
      button.setAttribute('aria-label', `Abrir ${r.saved}`);
      button.addEventListener('click', () => onOpen(r.path));
      open.append(button);
    }
    row.append(name, outcome, open);
    return row;
  }));
}

// Signs every document with one session. opening: the members of
// signing_session_open (certificate, profile). placement: fractions of the
// displayed page, placed on page `placement.page`; null for no stamp.
// hooks: progress(done, total, name), stopped() (true once Stop was
// pressed), sessionOpened(close, pinEachTime) / sessionClosed(). Returns the results,
// or throws the failure to open the session.
export async function signBatch(host, items, opening, placement, rule, hooks) {
  const results = items.map((item) => ({name: item.name, item, saved: '', path: '', folder: '', text: '',
                                        interrupted: false}));
  const queue = [];
  items.forEach((item, index) => {
    const result = results[index];
    const page = placement ? targetPage(rule, placement.page, item.pages) : 0;
    if (item.error) {
      result.text = item.error;
    } else if (page < 0) {
      result.text = `o documento não tem a página ${placement.page + 1}.`;
    } else {
      result.text = 'interrompido antes da vez deste PDF.';
      result.interrupted = true;
      queue.push({item, page, result});
    }
  });
  if (queue.length === 0) return results;

  const opened = await host.request({operation: 'signing_session_open', ...opening});
  const session = opened.session;
  const close = () => host.request({operation: 'signing_session_close', session}).catch(() => {});
  hooks.sessionOpened(close, opened.pin_each_time === true);
  let hostGone = false;
  try {
    for (let i = 0; i < queue.length; i++) {
      if (hooks.stopped()) break;
      const {item, page, result} = queue[i];
      hooks.progress(i, queue.length, item.name);
      result.interrupted = false;
      let answer;
      try {
        const request = {operation: 'sign_pdf_session', session, pdf_name: item.name};
        if (placement) request.placement = {...placement, page};
        if (!item.handle) {
          item.handle = documentHandle(item.file);
          item.handle.base64 = await readAsBase64(item.file, () => {}).promise;
        }
        answer = await requestAbout(host, item.handle, request);
      } catch (e) {
        result.text = e instanceof HostError ? explainFailure(e).text : 'o arquivo não pôde ser lido.';
        // The session went with the host: the rest cannot be signed.
        if (e instanceof HostError && e.kind !== 'host') {
          hostGone = true;
          for (const later of queue.slice(i + 1)) {
            later.result.text = result.text;
            later.result.interrupted = false;
          }
          break;
        }
        continue;
      }
      result.saved = answer.file_name;
      result.path = answer.output_path || '';
      result.folder = answer.output_directory || '';
      result.text = '';
      hooks.progress(i + 1, queue.length, '');
    }
  } finally {
    // A host that ended took its session along; closing would start a new one.
    if (!hostGone) await close();
    hooks.sessionClosed();
  }
  return results;
}
