// Several PDFs signed in one go. The stamp is placed once, on the first
// document's preview, and goes to the same relative position on each
// document's first page, last page or the page of the same number; a
// document without that page is reported and not signed. One signing
// session serves every document, so a token's PIN is asked once; each
// message to the host carries one document, read only when its turn comes.

import {readAsBase64, refuseBeforeReading} from './document.js';
import {explainFailure, formatSize} from './texts.js';
import {HostError} from './host.js';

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
// pdf_signatures answered, or null)}.
export function batchItem(file) {
  return {file, name: file.name, size: file.size, pages: null, error: '', signatures: null};
}

// What the list says of a document's signatures.
export function signaturesCell(report) {
  const list = report ? report.signatures || [] : null;
  if (!list) return '—';
  if (list.length === 0) return 'nenhuma';
  const parts = [String(list.length)];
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
        const info = await host.request({operation: 'pdf_info', pdf_base64: base64});
        item.pages = (info.pages || []).length;
        // A host that cannot check signatures still signs.
        item.signatures = await host.request({operation: 'pdf_signatures', pdf_base64: base64}).catch(() => null);
      } catch (e) {
        item.error = e instanceof HostError ? explainFailure(e).text : 'O arquivo não pôde ser lido.';
      }
    }
    if (isCurrent()) onUpdate();
  }
}

export function renderBatchList(items) {
  const body = $('batch-list').querySelector('tbody');
  body.replaceChildren(...items.map((item) => {
    const row = document.createElement('tr');
    const pages = item.error ? item.error : item.pages === null ? '…' :
        `${item.pages} ${item.pages === 1 ? 'página' : 'páginas'}`;
    for (const text of [item.name, pages, formatSize(item.size), item.error ? '' : signaturesCell(item.signatures)]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    if (item.error) row.className = 'refused';
    return row;
  }));
  $('batch-count').textContent = `${items.length} PDFs escolhidos:`;
}

// pinEachTime: the key asks for its PIN at every signature (the host said so).
export function renderBatchProgress(done, total, name, pinEachTime) {
  $('batch-progress').max = total;
  $('batch-progress').value = done;
  $('batch-progress-text').textContent = name ? `Assinando ${done + 1} de ${total}: ${name}` :
      `${done} de ${total} assinados.`;
  $('batch-pin-note').hidden = !pinEachTime;
}

// results: [{name, saved ('' when not signed), text}].
export function renderBatchResults(results) {
  const box = $('batch-results');
  box.hidden = !results;
  if (!results) return;
  const signed = results.filter((r) => r.saved).length;
  $('batch-results-title').textContent = `${signed} de ${results.length} PDFs assinados e salvos.`;
  box.querySelector('tbody').replaceChildren(...results.map((r) => {
    const row = document.createElement('tr');
    row.className = r.saved ? 'saved' : 'failed';
    const name = document.createElement('td');
    name.textContent = r.name;
    const outcome = document.createElement('td');
    outcome.textContent = r.saved ? `Salvo como ${r.saved}` : `Não assinado: ${r.text}`;
    row.append(name, outcome);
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
  const results = items.map((item) => ({name: item.name, saved: '', text: ''}));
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
      let base64;
      try {
        base64 = await readAsBase64(item.file, () => {}).promise;
      } catch (e) {
        result.text = 'o arquivo não pôde ser lido.';
        continue;
      }
      let answer;
      try {
        const request = {operation: 'sign_pdf_session', session, pdf_base64: base64, pdf_name: item.name};
        if (placement) request.placement = {...placement, page};
        answer = await host.request(request);
      } catch (e) {
        result.text = explainFailure(e).text;
        // The session went with the host: the rest cannot be signed.
        if (e instanceof HostError && e.kind !== 'host') {
          hostGone = true;
          for (const later of queue.slice(i + 1)) later.result.text = result.text;
          break;
        }
        continue;
      }
      result.saved = answer.file_name;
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
