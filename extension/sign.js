// The signing page: choose a PDF, look at its pages, place the stamp, choose
// a certificate or a PFX file, and sign. Every request goes to the host
// through the page's one connection (host.js), in order. The page's state
// lives in `state`; each render* function brings one part of the page in
// line with it.
import {HostConnection, HostError} from './host.js';
import {NO_DOCUMENT, closeDocument, documentHandle, readAsBase64, refuseBeforeReading, requestAbout,
        sendDocument} from './document.js';
import {setUpPlacing, fitPlacement} from './placement.js';
import {minimumStampSize, stampTexts} from './stamp-lines.js';
import {drawStamp} from './stamp-view.js';
import {certKey, renderCerts} from './certs.js';
import {explainFailure, formatSize, isMissingStore, storeLabel} from './texts.js';
import {showError, clearError, clearErrors} from './errors.js';
import {renderHostStatus, showOwnSystemInstructions} from './host-panel.js';
import {announce, copyPath, hostOpensSaved, openSaved, renderResult} from './result.js';
import {answerTabQueries} from './toolbar.js';
import {chosenProfile, clearProfileRefusal, setTimestampAvailable, setUpProfileRefusal, setUpProfiles,
        showProfileRefusal} from './profile.js';
import {setUpTimestamp, showTimestampFailure, timestampProblem, timestampRequest} from './timestamp.js';
import {renderSignatures, renderSignaturesNote} from './signatures.js';
import {batchItem, countPages, interrupted, renderBatchList, renderBatchProgress, renderBatchResults, signBatch,
        signable} from './batch.js';
import {SignedView} from './signed-view.js';

const api = globalThis.browser ?? globalThis.chrome;
const $ = (id) => document.getElementById(id);

const PFX_LIMIT = 5 * 1024 * 1024;
const NEW_STAMP_POINTS = {w: 180, h: 54};  // a stamp placed by a click or Enter
const ANNOUNCE_DELAY = 350;                // ms of quiet before a position is announced
// Page drawings kept for going back and forth (characters of their data
// URLs: about 1.3 bytes each), the farthest from the page shown dropped first.
const PREVIEW_BUDGET = 16 * 1024 * 1024;

const state = {
  host: 'checking',     // 'checking', 'connected', 'disconnected', 'missing'
  hostVersion: '',
  doc: NO_DOCUMENT,     // the document the page would sign (document.js)
  loading: null,        // {token, cancel} of the file being read
  page: 0,              // page shown, from 0
  previews: new Map(),  // page -> {src, rendered, textBoxes (null when the host cannot tell)}
  drawing: new Map(),   // page -> the promise of its drawing, while asked for
  placement: null,      // {page, x, y, w, h}, fractions of the displayed page
  noStamp: false,
  certs: [],
  certsLoaded: false,
  cert: null,           // the chosen certificate of the list
  pfxFile: null,
  busy: false,
  result: null,         // the host's answer of the last signature, while nothing changed
  signatures: null,     // what pdf_signatures answered for the document, or null
  batch: null,          // {items} when several PDFs were chosen (batch.js); the first is `doc`
  batchResults: null,   // what the last batch signing gave, while nothing changed
  stopping: false,      // Stop was pressed during a batch
  closeSession: null,   // ends the open signing session, while one is open
  pinEachTime: false,   // its key asks for the PIN at every document
  canOpen: false,       // the host opens the files it saved ("open_saved")
};

const host = new HostConnection(api.runtime, hostStatusChanged);
const signedView = new SignedView(host);

// ---------------------------------------------------------------- the host

function hostStatusChanged(status, detail) {
  state.host = status;
  renderHostStatus(status, state.hostVersion, detail);
  // Settle what was waiting for the host.
  if (status === 'missing' && !state.certsLoaded) {
    $('certs-status').textContent = 'Os certificados não puderam ser procurados: o Tavrin Sign Host não foi encontrado.';
    $('certs-refresh').disabled = false;
  }
}

async function checkHost() {
  hostStatusChanged('checking');
  try {
    const answer = await host.request({operation: 'ping'});
    state.hostVersion = answer.host_version || '';
    hostStatusChanged('connected');
    state.canOpen = await hostOpensSaved(host);
    renderResult(state.result, state.canOpen);
    return true;
  } catch (e) {
    // A missing host was reported by the connection itself.
    if (!(e instanceof HostError && e.kind === 'missing')) hostStatusChanged('disconnected');
    return false;
  }
}

// ---------------------------------------------------------------- changes that end a result

// Anything that changes what would be signed ends the shown result: the
// next signature is a new one, not a repeat.
function changed() {
  if (state.result) {
    state.result = null;
    renderResult(state.result);
  }
  if (state.batchResults) {
    state.batchResults = null;
    renderBatchResults(null);
  }
  clearProfileRefusal();
  $('confirm-again').hidden = true;
  clearError('sign');
  renderSignButton();
}

// ---------------------------------------------------------------- step 1: the PDF

// One PDF, or several to sign in one go: the first is opened and shown,
// the others are counted for the list.
async function chooseFiles(files) {
  if (state.busy || files.length === 0) return;
  // The host may forget what the page no longer shows.
  for (const item of state.batch ? state.batch.items : []) closeDocument(host, item.handle);
  const batch = files.length > 1 ? {items: files.map(batchItem)} : null;
  state.batch = batch;
  renderBatch();
  await choosePDF(files[0]);
  if (!batch || state.batch !== batch) return;
  const first = batch.items[0];
  if (state.doc.status === 'ready') {
    first.pages = state.doc.pages.length;
    first.handle = state.doc.handle;
  } else {
    first.error = 'não foi aberto.';
  }
  renderBatch();
  await countPages(host, batch.items.slice(1), renderBatch, () => state.batch === batch);
}

function renderBatch() {
  const batch = state.batch;
  $('batch').hidden = !batch;
  $('batch-page').hidden = !batch;
  $('pdf-summary').hidden = !!batch && state.doc.status === 'ready';
  if (batch) renderBatchList(batch.items, stampForBatch(), batchRule());
  renderSignButton();
}

function stampForBatch() {
  return state.noStamp ? null : state.placement;
}

function batchRule() {
  return document.querySelector('input[name="batch-page"]:checked').value;
}

function renderDocument() {
  const doc = state.doc;
  const summary = $('pdf-summary');
  summary.dataset.state = doc.status;
  if (doc.status === 'none') {
    summary.textContent = 'Nenhum PDF escolhido.';
  } else if (doc.status === 'loading') {
    summary.textContent = `Abrindo “${doc.name}”…`;
  } else {
    const count = doc.pages.length;
    const purpose = pageMode() === 'verify' ? 'verificar' : 'assinar';
    summary.textContent = `PDF a ${purpose}: “${doc.name}” — ${count} ${count === 1 ? 'página' : 'páginas'}, ` +
        `${formatSize(doc.size)}.`;
  }
  $('pdf-progress-row').hidden = doc.status !== 'loading';
  if (doc.status !== 'loading') $('pdf-progress-stage').textContent = '';
  const ready = doc.status === 'ready';
  $('pager').hidden = !ready;
  if (!ready) {
    $('preview').hidden = true;
    $('preview-image').hidden = true;
    $('preview-image').removeAttribute('src');
    $('preview-placeholder').hidden = true;
    $('preview-empty').hidden = false;
    $('preview-empty').textContent = doc.status === 'loading' ? $('pdf-progress-stage').textContent || 'Abrindo o PDF…' :
        'Nenhum PDF escolhido.';
  } else {
    // Until the first page is drawn, the place says what is under way.
    const drawn = !$('preview-image').hidden;
    $('preview-empty').hidden = drawn;
    if (!drawn) $('preview-empty').textContent = `Desenhando a página ${state.page + 1}…`;
    $('page-number').max = String(doc.pages.length);
    $('page-total').textContent = `de ${doc.pages.length}`;
  }
  renderPager();
  renderStamp();
  renderBatch();
}

// While a file opens: what is happening and how far it got.
function setProgress(fraction, text) {
  const bar = $('pdf-progress');
  if (fraction === null) bar.removeAttribute('value');
  else bar.value = fraction;
  $('pdf-summary').textContent = text;
  $('pdf-progress-stage').textContent = text;
  if (state.doc.status === 'loading') $('preview-empty').textContent = text;
}

async function choosePDF(file) {
  if (!file || state.busy) return;
  if (state.loading) state.loading.cancel();
  clearErrors('pdf', 'place');
  changed();
  signedView.close();
  if (!state.batch || state.batch.items[0].handle !== state.doc.handle) closeDocument(host, state.doc.handle);
  const token = {};
  state.loading = {token, cancel: () => {}};
  state.doc = {status: 'loading', name: file.name, size: file.size};
  state.page = 0;
  state.previews = new Map();
  state.drawing = new Map();
  state.placement = null;
  state.signatures = null;
  renderDocument();
  renderDocumentSignatures();

  const refuse = (failure) => {
    if (state.loading?.token !== token) return;
    state.loading = null;
    state.doc = NO_DOCUMENT;
    renderDocument();
    showError('pdf', {text: `“${file.name}” não foi aberto. ${failure.text}`, detail: failure.detail});
  };
  const early = refuseBeforeReading(file, formatSize);
  if (early) {
    refuse({text: early, detail: ''});
    return;
  }

  setProgress(0, `Lendo “${file.name}”…`);
  const reading = readAsBase64(file, (fraction) => {
    if (state.loading?.token === token) {
      setProgress(fraction, `Lendo “${file.name}”… ${Math.round(fraction * 100)}%`);
    }
  });
  state.loading.cancel = reading.cancel;
  let base64;
  try {
    base64 = await reading.promise;
  } catch (e) {
    if (e && e.name === 'AbortError') return;
    refuse({text: 'O arquivo não pôde ser lido.', detail: e && e.message ? e.message : String(e)});
    return;
  }
  if (state.loading?.token !== token) return;
  setProgress(null, `Lido. Enviando “${file.name}” (${formatSize(file.size)}) ao Tavrin Sign Host…`);
  const handle = documentHandle(file);
  let info;
  try {
    await sendDocument(host, handle, base64);
    base64 = null;
    if (state.loading?.token !== token) {
      closeDocument(host, handle);
      return;
    }
    setProgress(null, `Enviado. Lendo as páginas de “${file.name}”…`);
    info = await requestAbout(host, handle, {operation: 'pdf_info'});
  } catch (e) {
    closeDocument(host, handle);
    refuse(explainFailure(e));
    return;
  }
  if (state.loading?.token !== token) {
    closeDocument(host, handle);
    return;
  }
  state.loading = null;
  state.doc = {status: 'ready', name: file.name, size: file.size, handle, pages: info.pages || []};
  renderDocument();
  // The first page comes before the signatures are checked.
  const doc = state.doc;
  await showPage(0);
  if (state.doc === doc) checkSignatures(doc);
}

// ---------------------------------------------------------------- the document's signatures

async function checkSignatures(doc) {
  const box = $('pdf-signatures');
  box.hidden = pageMode() !== 'verify';
  renderSignaturesNote(box, 'Verificando as assinaturas…');
  let answer;
  try {
    answer = await requestAbout(host, doc.handle, {operation: 'pdf_signatures'});
  } catch (e) {
    if (state.doc !== doc) return;
    const failure = explainFailure(e);
    // A host without the check says so in its own words; signing still works.
    if (/^Operação desconhecida/.test(e.message)) box.hidden = true;
    else {
      box.hidden = false;
      renderSignaturesNote(box, `As assinaturas não puderam ser verificadas. ${failure.text}`);
    }
    return;
  }
  if (state.doc !== doc) return;
  state.signatures = answer;
  if ((answer.signatures || []).some((s) => s.revision < s.revisions)) await probeRevisions(doc);
  if (state.doc !== doc) return;
  renderDocumentSignatures();
  if (state.batch) {
    state.batch.items[0].signatures = answer;
    renderBatch();
  }
}

// Whether the host draws a document as one of its revisions left it: one
// that does refuses a revision the document does not have, an older one
// ignores the member. Asked once.
async function probeRevisions(doc) {
  if (host.revisions !== undefined) return;
  try {
    await requestAbout(host, doc.handle, {operation: 'pdf_info', revision: 1000000});
    host.revisions = false;
  } catch (e) {
    host.revisions = e instanceof HostError && e.kind === 'host' && !/^Operação desconhecida/.test(e.message);
  }
}

function renderDocumentSignatures() {
  const box = $('pdf-signatures');
  if (!state.signatures) {
    if (state.doc.status !== 'ready') box.hidden = true;
    return;
  }
  const verifying = pageMode() === 'verify';
  const revisions = host.revisions === true;
  renderSignatures(box, state.signatures, {
    title: (words) => (verifying ? `Este PDF tem ${words}:` : `Este PDF já tem ${words}:`),
    beforeSigning: !verifying,
    showEmpty: verifying,
    onShowSigned: verifying && revisions ? (signature, label) => signedView.open(state.doc, signature, label) : null,
  });
}

// ---------------------------------------------------------------- signing or only verifying

function pageMode() {
  return $('page-mode-verify').checked ? 'verify' : 'sign';
}

function updatePageMode() {
  const verifying = pageMode() === 'verify';
  document.body.dataset.mode = pageMode();
  $('page-title').textContent = verifying ? 'Verificar PDF' : 'Assinar PDF';
  document.title = `Tavrin Sign — ${verifying ? 'Verificar PDF' : 'Assinar PDF'}`;
  $('step-file-title').lastChild.textContent = verifying ? ' Escolha o PDF a verificar' : ' Escolha o PDF';
  $('step-place-text').textContent = verifying ? 'Páginas do documento' : 'Posicione o carimbo';
  if (!verifying) signedView.close();
  renderDocument();
  renderDocumentSignatures();
  if (state.doc.status === 'ready' && $('preview-image').hidden) showPage(state.page);
}

// ---------------------------------------------------------------- step 2: pages and stamp

// The drawing of a page, shared by the page shown and the pages drawn
// ahead. superseded(): the drawing is no longer wanted (not sent, then).
function drawPage(doc, index, superseded) {
  const cached = state.previews.get(index);
  if (cached) return Promise.resolve(cached);
  let drawing = state.drawing.get(index);
  if (!drawing) {
    drawing = requestAbout(host, doc.handle, {operation: 'pdf_render', page: index, with_text_boxes: true},
                           {superseded})
        .then((answer) => {
          const preview = {src: `data:image/jpeg;base64,${answer.image_base64}`, rendered: answer.rendered !== false,
                           textBoxes: Array.isArray(answer.text_boxes) ? answer.text_boxes : null};
          if (state.doc === doc) keepPreview(index, preview);
          return preview;
        })
        .finally(() => {
          if (state.doc === doc && state.drawing.get(index) === drawing) state.drawing.delete(index);
        });
    state.drawing.set(index, drawing);
  }
  return drawing;
}

// Keeps a drawing within the budget, dropping the farthest pages first.
function keepPreview(index, preview) {
  state.previews.set(index, preview);
  let total = 0;
  for (const p of state.previews.values()) total += p.src.length;
  const far = [...state.previews.keys()].sort((a, b) => Math.abs(b - state.page) - Math.abs(a - state.page));
  for (const page of far) {
    if (total <= PREVIEW_BUDGET || page === state.page) break;
    total -= state.previews.get(page).src.length;
    state.previews.delete(page);
  }
}

// Once a page shows, its neighbours are drawn ahead, one on each side.
function drawNeighbours(doc, index) {
  for (const page of [index + 1, index - 1]) {
    if (page < 0 || page >= doc.pages.length || state.previews.has(page) || state.drawing.has(page)) continue;
    drawPage(doc, page, () => state.doc !== doc || Math.abs(state.page - page) > 1).catch(() => {});
  }
}

async function showPage(index) {
  const doc = state.doc;
  if (doc.status !== 'ready') return;
  const count = doc.pages.length;
  index = Math.min(Math.max(index, 0), count - 1);
  state.page = index;
  renderPager();
  renderStamp();
  let preview = state.previews.get(index);
  if (!preview) {
    $('preview').setAttribute('aria-busy', 'true');
    $('page-loading').hidden = false;
    $('stamp-status').textContent = `Carregando a página ${index + 1}…`;
    if (!$('preview-empty').hidden) $('preview-empty').textContent = `Desenhando a página ${index + 1}…`;
    try {
      // A page the person flipped past before its turn is not drawn.
      preview = await drawPage(doc, index, () => state.doc !== doc || state.page !== index);
    } catch (e) {
      if (state.doc === doc && state.page === index && !(e instanceof HostError && e.kind === 'superseded')) {
        $('preview').setAttribute('aria-busy', 'false');
        $('page-loading').hidden = true;
        if (!$('preview-empty').hidden) $('preview-empty').textContent = 'A página não pôde ser desenhada.';
        showError('place', explainFailure(e));
        renderStamp();
      }
      return;
    }
    if (state.doc !== doc || state.page !== index) return;  // the person moved on
  }
  const image = $('preview-image');
  await new Promise((resolve) => {
    image.onload = image.onerror = resolve;
    image.src = preview.src;
  });
  if (state.doc !== doc || state.page !== index) return;
  clearError('place');
  image.hidden = false;
  $('preview').hidden = false;
  $('preview-empty').hidden = true;
  $('preview').setAttribute('aria-busy', 'false');
  $('page-loading').hidden = true;
  $('preview').setAttribute('aria-label', `Página ${index + 1} de ${count} de “${doc.name}”` +
      (preview.rendered ? '' : ' (página ilustrativa, sem o conteúdo real)'));
  $('preview-placeholder').hidden = preview.rendered;
  $('preview').classList.toggle('placeholder', !preview.rendered);
  renderStamp();
  drawNeighbours(doc, index);
}

function renderPager() {
  const ready = state.doc.status === 'ready';
  const count = ready ? state.doc.pages.length : 0;
  $('page-number').value = String(state.page + 1);
  $('page-prev').disabled = !ready || state.page <= 0;
  $('page-next').disabled = !ready || state.page >= count - 1;
  $('page-number').disabled = !ready;
}

// The displayed page's size in points (the host's page records already
// swap width and height on quarter turns).
function pageSize(index) {
  const page = state.doc.status === 'ready' && state.doc.pages[index];
  return page ? {w: page.width, h: page.height} : {w: 595, h: 842};
}

function currentStampTexts() {
  return stampTexts(mode() === 'store' ? state.cert : null);
}

// The legible minimum and a new stamp's size, in fractions of the page shown.
function minimumFraction(index = state.page) {
  const size = pageSize(index);
  const min = minimumStampSize(currentStampTexts());
  return {w: min.w / size.w, h: min.h / size.h};
}

function defaultFraction() {
  const size = pageSize(state.page);
  const min = minimumFraction();
  return {w: Math.max(NEW_STAMP_POINTS.w / size.w, min.w), h: Math.max(NEW_STAMP_POINTS.h / size.h, min.h)};
}

const percent = (f) => `${Math.round(f * 100)}%`;

function setPlacement(placement, how) {
  state.placement = placement;
  if (placement) {
    state.noStamp = false;
    $('no-stamp').checked = false;
  }
  changed();
  renderStamp();
  announcePlacement(how);
}

// The stamp keeps its legible minimum when the holder's name changes.
function refitPlacement() {
  if (state.placement) state.placement = fitPlacement(state.placement, minimumFraction(state.placement.page));
  renderStamp();
}

let announceTimer = 0;

// Short updates for screen readers, once the keys or the mouse rest.
function announcePlacement(how) {
  clearTimeout(announceTimer);
  announceTimer = setTimeout(() => {
    const p = state.placement;
    let text = 'Carimbo removido.';
    if (p && how === 'resize') text = `Tamanho: ${percent(p.w)} por ${percent(p.h)}.`;
    else if (p) text = `${percent(p.x)} da esquerda, ${percent(p.y)} do topo.`;
    $('stamp-live').textContent = text;
  }, ANNOUNCE_DELAY);
}

function renderStamp() {
  const stamp = $('stamp');
  const p = state.placement;
  const onThisPage = p && p.page === state.page && !state.noStamp && !$('preview-image').hidden &&
      pageMode() === 'sign';
  stamp.hidden = !onThisPage;
  if (onThisPage) {
    stamp.style.left = `${p.x * 100}%`;
    stamp.style.top = `${p.y * 100}%`;
    stamp.style.width = `${p.w * 100}%`;
    stamp.style.height = `${p.h * 100}%`;
    const size = pageSize(p.page);
    drawStamp(stamp.querySelector('svg'), currentStampTexts(), p.w * size.w, p.h * size.h);
  }
  let text;
  if (state.doc.status !== 'ready' || (!p && !state.noStamp)) text = 'Carimbo ainda não posicionado.';
  else if (state.noStamp) text = 'Assinatura sem carimbo visível.';
  else {
    text = `Carimbo na página ${p.page + 1}: a ${percent(p.x)} da esquerda e ${percent(p.y)} do topo, ` +
        `com ${percent(p.w)} da largura e ${percent(p.h)} da altura da página.`;
    if (p.page !== state.page) text += ` Você está vendo a página ${state.page + 1}.`;
    // A PFX file is read only when signing: its holder is not known before.
    if (mode() === 'pfx') text += ' O nome do titular do arquivo PFX/P12 entra no carimbo na hora de assinar.';
  }
  if ($('preview').getAttribute('aria-busy') !== 'true') $('stamp-status').textContent = text;
  $('stamp-clear').disabled = !p;
  $('batch-page-number').textContent = String((p ? p.page : state.page) + 1);
  $('stamp-text-warning').hidden = !stampCoversText();
  if (state.batch) renderBatchList(state.batch.items, stampForBatch(), batchRule());
  renderSignButton();
}

// Whether the placed stamp lies over text of its page, as far as the
// host's drawing module can tell (text boxes in fractions of the page).
function stampCoversText() {
  const p = state.placement;
  if (!p || state.noStamp) return false;
  const preview = state.previews.get(p.page);
  const boxes = preview && preview.textBoxes;
  if (!boxes) return false;
  const MARGIN = 0.002;  // a box touching the stamp's edge is not covered
  return boxes.some((b) => Math.min(p.x + p.w, b.x + b.w) - Math.max(p.x, b.x) > MARGIN &&
      Math.min(p.y + p.h, b.y + b.h) - Math.max(p.y, b.y) > MARGIN);
}

// ---------------------------------------------------------------- clear of step 4's bar

function barTop() {
  const bar = $('action-bar');
  return bar.offsetParent === null ? innerHeight : bar.getBoundingClientRect().top;
}

// Scrolls so that an element above step 4's bar is not hidden under it.
function keepClearOfBar(element) {
  if (!element || element.closest('#action-bar') || element.closest('#outcomes') || element === document.body) return;
  const r = element.getBoundingClientRect();
  const limit = barTop() - 8;
  // Under the bar, or below the window (where the browser would bring it
  // only as far as the window's edge, the bar's place).
  if (r.height === 0 || r.bottom <= limit || r.top < 0) return;
  window.scrollBy({top: Math.min(r.bottom - limit, Math.max(r.top - 8, 0)), behavior: 'instant'});
}

function watchBar() {
  const bar = $('action-bar');
  const setHeight = () => document.documentElement.style.setProperty('--bar-height', `${bar.offsetHeight}px`);
  new ResizeObserver(setHeight).observe(bar);
  setHeight();
  document.addEventListener('focusin', (event) => {
    const target = event.target;
    keepClearOfBar(target);
    // Some browsers do their own scrolling after the event: the element is
    // looked at again once the scrolling that follows a focus settles.
    const again = () => document.activeElement === target && keepClearOfBar(target);
    requestAnimationFrame(again);
    let timer = setTimeout(again, 60);
    const onScroll = () => {
      clearTimeout(timer);
      timer = setTimeout(again, 30);
    };
    window.addEventListener('scroll', onScroll, {passive: true});
    setTimeout(() => window.removeEventListener('scroll', onScroll), 500);
  });
}

// ---------------------------------------------------------------- step 3: certificates

async function loadCerts() {
  $('certs-status').textContent = 'Procurando certificados…';
  $('certs-refresh').disabled = true;
  $('certs-details').hidden = true;
  clearError('cert');
  let answer;
  try {
    answer = await host.request({operation: 'list_windows_certs'});
  } catch (e) {
    const failure = explainFailure(e);
    $('certs-status').textContent = `Os certificados não puderam ser procurados. ${failure.text}`;
    showCertsDetail(failure.detail);
    $('certs-refresh').disabled = false;
    return;
  }
  $('certs-refresh').disabled = false;
  state.certs = answer.certificates || [];
  const stores = answer.stores || [];
  state.certsLoaded = true;
  const before = state.cert;
  const usable = renderCerts(state.certs, before && certKey(before), chooseCert);
  // A store never made means only that nothing was installed.
  const nothingInstalled = state.certs.length === 0 && stores.every((s) => !s.error || isMissingStore(s.error));
  if (usable === 0 && nothingInstalled) {
    $('certs-status').textContent = 'Nenhum certificado instalado. Conecte o token ou cartão e clique em ' +
        '“Atualizar lista”, ou use um arquivo PFX/P12.';
  } else if (usable === 0) {
    $('certs-status').textContent = 'Nenhum certificado pronto para assinar. Conecte o token ou cartão e clique ' +
        'em “Atualizar lista”, ou use um arquivo PFX/P12.';
  } else {
    $('certs-status').textContent = usable === 1 ? '1 certificado pronto para assinar.' :
        `${usable} certificados prontos para assinar.`;
  }
  // A store never made is no problem to detail.
  const problems = stores.filter((s) => s.error && !isMissingStore(s.error))
      .map((s) => `${storeLabel(s.store)}: ${s.error}`);
  showCertsDetail(problems.join('\n'));
}

function showCertsDetail(text) {
  $('certs-detail').textContent = text;
  $('certs-details').hidden = !text;
}

function chooseCert(cert) {
  const same = cert && state.cert ? certKey(cert) === certKey(state.cert) : cert === state.cert;
  state.cert = cert;
  // A refreshed list that still holds the chosen certificate changes nothing.
  if (same) return;
  clearError('cert');
  changed();
  refitPlacement();
}

function mode() {
  return $('mode-pfx').checked ? 'pfx' : 'store';
}

function updateMode() {
  $('store-panel').hidden = mode() !== 'store';
  $('pfx-panel').hidden = mode() !== 'pfx';
  changed();
  refitPlacement();
}

// ---------------------------------------------------------------- step 4: sign

// What still stands between the person and signing, or ''.
function missingForSigning() {
  if (state.doc.status === 'loading') return 'Aguarde: o PDF ainda está sendo aberto.';
  if (state.doc.status !== 'ready') return 'Escolha um PDF.';
  if (state.batch && state.batch.items.some((i) => i.pages === null && !i.error)) {
    return 'Aguarde: os PDFs ainda estão sendo abertos.';
  }
  if (!state.noStamp && !state.placement) return 'Posicione o carimbo ou marque “Sem carimbo visível”.';
  if (state.batch && signable(state.batch.items, stampForBatch(), batchRule()).length === 0) {
    return `Nenhum dos PDFs tem a página ${state.placement.page + 1}. Mude a página do carimbo.`;
  }
  if (mode() === 'store' && !state.cert) return 'Escolha um certificado.';
  if (mode() === 'pfx' && !state.pfxFile) return 'Escolha o arquivo PFX/P12.';
  if (mode() === 'pfx' && !$('pfx-password').value) return 'Digite a senha do PFX.';
  return timestampProblem();
}

function renderSignButton() {
  const button = $('sign');
  const missing = missingForSigning();
  if (state.batch) {
    const all = state.batch.items.length;
    const count = signable(state.batch.items, stampForBatch(), batchRule()).length;
    button.textContent = count === all ? `Assinar todos (${all})` : `Assinar ${count} de ${all}`;
  } else {
    button.textContent = state.result ? 'Assinar outra vez' : 'Assinar PDF';
  }
  // While signing the button keeps its focus: it is marked, not disabled.
  button.disabled = !!missing && !state.busy;
  button.setAttribute('aria-disabled', String(state.busy || !!missing));
  // Said where the button is too: the stamp may lie far down the page.
  $('sign-hint').textContent = state.busy ? '' : missing ||
      (stampCoversText() ? 'Atenção: o carimbo cobre parte do texto da página; você pode assinar assim mesmo.' : '');
}

function setBusy(busy, text) {
  state.busy = busy;
  $('busy').hidden = !busy;
  $('busy-text').textContent = text || '';
  document.body.classList.toggle('is-busy', busy);
  for (const section of document.querySelectorAll('#steps > .step, #outcomes')) section.inert = busy;
  renderSignButton();
}

function onSignClick() {
  if (state.busy || missingForSigning()) return;
  if (state.batch) {
    const signed = state.batchResults ? state.batchResults.filter((r) => r.saved).length : 0;
    if (signed) {
      $('confirm-again-text').textContent = `${signed === 1 ? 'Um destes PDFs já foi assinado' :
          `${signed} destes PDFs já foram assinados`} e ${signed === 1 ? 'salvo' : 'salvos'}. Assinar outra vez ` +
          'cria mais uma cópia assinada de cada um.';
      $('confirm-again').hidden = false;
      $('confirm-again-no').focus();
      return;
    }
    signAll();
    return;
  }
  if (state.result) {
    $('confirm-again-text').textContent = `Este PDF já foi assinado e salvo como “${state.result.file_name}”. ` +
        'Assinar outra vez cria mais uma cópia assinada.';
    $('confirm-again').hidden = false;
    $('confirm-again-no').focus();
    return;
  }
  sign();
}

async function sign() {
  $('confirm-again').hidden = true;
  if (state.busy || missingForSigning()) return;
  clearErrors();
  showTimestampFailure(null);
  state.result = null;
  renderResult(state.result);
  const request = {pdf_name: state.doc.name};
  if (!state.noStamp) request.placement = {...state.placement};
  request.with_signatures = true;
  const profile = chosenProfile();
  if (profile) request.signature_profile = profile;
  const timestamp = timestampRequest();
  if (timestamp) request.timestamp = timestamp;

  const signer = await signerMembers();
  if (!signer) return;
  Object.assign(request, signer);
  request.operation = mode() === 'pfx' ? 'sign_pdf_a1' : 'sign_pdf_windows';
  const password = signer.password;

  setBusy(true, mode() === 'store' ? 'Assinando… Se o certificado estiver em um token ou cartão, o PIN pode ser pedido.' :
      'Assinando…');
  let answer;
  try {
    answer = await requestAbout(host, state.doc.handle, request);
  } catch (e) {
    setBusy(false);
    const failure = explainFailure(e);
    // A format refused before the key was opened: the typed password stays.
    if (failure.field === 'profile' && password !== undefined) $('pfx-password').value = password;
    if (e instanceof HostError && e.kind === 'exited') {
      failure.text = 'O Tavrin Sign Host foi encerrado durante a assinatura, e ela não foi concluída. ' +
          'Tente de novo.';
    }
    if (!(e instanceof HostError && e.kind === 'missing')) signFailed(failure);
    return;
  }
  setBusy(false);
  state.result = {...answer, profile};
  renderResult(state.result, state.canOpen);
  renderSignButton();
  $('result').scrollIntoView({block: 'nearest'});
  $('result').focus({preventScroll: true});
  announce(`PDF assinado e salvo como ${answer.file_name}.`);
}

// The request members naming the signer: the store and thumbprint, or the
// PFX file and its password; null (the failure shown) when the PFX cannot
// be read. The password is read once and the field emptied before anything
// else, whatever the outcome.
async function signerMembers() {
  if (mode() === 'store') return {store: state.cert.store, thumbprint: state.cert.thumbprint};
  const password = $('pfx-password').value;
  $('pfx-password').value = '';
  const file = state.pfxFile;
  if (file.size > PFX_LIMIT) {
    signFailed({text: `O arquivo PFX/P12 tem ${formatSize(file.size)}; o limite é 5 MB.`, detail: '',
                field: 'pfx-file'});
    return null;
  }
  setBusy(true, 'Lendo o arquivo PFX/P12…');
  try {
    return {pfx_base64: await readAsBase64(file, () => {}).promise, password};
  } catch (e) {
    setBusy(false);
    signFailed({text: 'O arquivo PFX/P12 não pôde ser lido.', detail: e && e.message ? e.message : String(e),
                field: 'pfx-file'});
    return null;
  }
}

// Every chosen PDF with one signing session, one document per message,
// with a progress bar and a Stop button; the session is closed on every
// way out (the page closing included, see setUp).
// items: the documents to sign (all signable ones when not given); the
// results of documents not signed again are kept.
async function signAll(items = state.batch.items) {
  $('confirm-again').hidden = true;
  if (state.busy || missingForSigning()) return;
  clearErrors();
  showTimestampFailure(null);
  state.result = null;
  renderResult(null);
  const earlier = items === state.batch.items ? null : state.batchResults;
  state.batchResults = null;
  renderBatchResults(null);
  const opening = await signerMembers();
  if (!opening) return;
  const profile = chosenProfile();
  if (profile) opening.signature_profile = profile;
  const timestamp = timestampRequest();
  if (timestamp) opening.timestamp = timestamp;
  state.stopping = false;
  setBusy(true, mode() === 'store' ? 'Abrindo o certificado… Se ele estiver em um token ou cartão, o PIN pode ' +
      'ser pedido uma vez para todos os PDFs.' : 'Abrindo o certificado…');
  $('batch-stop').disabled = false;
  let results;
  try {
    results = await signBatch(host, items, opening, state.noStamp ? null : state.placement, batchRule(), {
      progress: (done, total, name) => {
        $('busy').hidden = true;
        $('batch-run').hidden = false;
        renderBatchProgress(done, total, name, state.pinEachTime);
      },
      stopped: () => state.stopping,
      sessionOpened: (close, pinEachTime) => {
        state.closeSession = close;
        state.pinEachTime = pinEachTime;
      },
      sessionClosed: () => { state.closeSession = null; },
    });
  } catch (e) {
    setBusy(false);
    $('batch-run').hidden = true;
    if (!(e instanceof HostError && e.kind === 'missing')) signFailed(explainFailure(e));
    return;
  }
  setBusy(false);
  $('batch-run').hidden = true;
  if (earlier) {
    const fresh = new Map(results.map((r) => [r.item, r]));
    results = earlier.map((r) => fresh.get(r.item) || r);
  }
  state.batchResults = results;
  renderBatchResults(results, state.canOpen ? (path) => openSaved(host, path, false, 'batch-copied') : null);
  const signed = results.filter((r) => r.saved).length;
  $('batch-results').scrollIntoView({block: 'nearest'});
  $('batch-results').focus({preventScroll: true});
  announce(`${signed} de ${results.length} PDFs assinados e salvos.`);
}

// Shows a failed signature beside the field it is about and moves there.
function signFailed(failure) {
  if (failure.field === 'profile') {
    const button = showProfileRefusal(failure.detail || failure.text);
    renderSignButton();
    announce(`Não foi possível assinar. ${$('profile-refused-text').textContent}`);
    button.scrollIntoView({block: 'center'});
    button.focus();
    return;
  }
  if (failure.field === 'timestamp') {
    const field = showTimestampFailure(failure);
    renderSignButton();
    announce(`Não foi possível assinar. ${failure.text}`);
    field.scrollIntoView({block: 'center'});
    field.focus();
    return;
  }
  const place = {'pfx-file': 'pfx-file', 'pfx-password': 'pfx-password', 'cert': 'cert'}[failure.field];
  const usable = (place === 'cert' && mode() === 'store') || (place && place !== 'cert' && mode() === 'pfx');
  const control = showError(usable ? place : 'sign', failure);
  renderSignButton();
  announce(`Não foi possível assinar. ${failure.text}`);
  if (usable) {
    control.scrollIntoView({block: 'center'});
    (place === 'cert' ? $('certs-refresh') : control).focus();
  } else {
    $('sign-error').scrollIntoView({block: 'nearest'});
    $('sign-error').focus({preventScroll: true});
  }
}

// ---------------------------------------------------------------- wiring

function setUp() {
  $('pdf-input').addEventListener('change', (event) => {
    const files = [...event.target.files];
    event.target.value = '';
    chooseFiles(files);
  });
  const zone = $('drop-zone');
  for (const type of ['dragenter', 'dragover']) {
    zone.addEventListener(type, (event) => {
      event.preventDefault();
      zone.classList.add('over');
    });
  }
  for (const type of ['dragleave', 'drop']) {
    zone.addEventListener(type, () => zone.classList.remove('over'));
  }
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    chooseFiles([...event.dataTransfer.files]);
  });
  // A file dropped anywhere else must not replace the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  $('page-prev').addEventListener('click', () => showPage(state.page - 1));
  $('page-next').addEventListener('click', () => showPage(state.page + 1));
  $('page-number').addEventListener('change', (event) => {
    const n = parseInt(event.target.value, 10);
    if (Number.isFinite(n)) showPage(n - 1);
    else event.target.value = String(state.page + 1);
  });

  setUpPlacing($('preview'), $('preview-image'), {
    canPlace: () => !state.busy && pageMode() === 'sign' && state.doc.status === 'ready' &&
        !$('preview-image').hidden,
    page: () => state.page,
    placement: () => state.placement,
    minimum: () => minimumFraction(),
    defaultSize: () => defaultFraction(),
    set: setPlacement,
    settled: () => keepClearOfBar($('stamp').hidden ? null : $('stamp')),
  });
  $('no-stamp').addEventListener('change', (event) => {
    state.noStamp = event.target.checked;
    changed();
    renderStamp();
  });
  $('stamp-clear').addEventListener('click', () => setPlacement(null, 'place'));

  $('page-mode-sign').addEventListener('change', updatePageMode);
  $('page-mode-verify').addEventListener('change', updatePageMode);
  $('mode-store').addEventListener('change', updateMode);
  $('mode-pfx').addEventListener('change', updateMode);
  $('certs-refresh').addEventListener('click', loadCerts);
  setUpProfiles(changed);
  setUpTimestamp(changed, setTimestampAvailable);
  setUpProfileRefusal(() => {
    changed();
    $('sign').focus();
  });
  $('pfx-input').addEventListener('change', (event) => {
    state.pfxFile = event.target.files[0] || null;
    clearErrors('pfx-file', 'pfx-password');
    changed();
    if (state.pfxFile && state.pfxFile.size > PFX_LIMIT) {
      showError('pfx-file', {text: `Este arquivo tem ${formatSize(state.pfxFile.size)}; o limite é 5 MB.`,
                             detail: ''});
    }
  });
  $('pfx-password').addEventListener('input', () => {
    clearError('pfx-password');
    renderSignButton();
  });
  $('pfx-password').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') onSignClick();
  });
  $('sign').addEventListener('click', onSignClick);
  $('confirm-again-yes').addEventListener('click', () => {
    $('sign').focus();
    if (state.batch) signAll();
    else sign();
  });
  $('batch-rest').addEventListener('click', () => {
    const rest = interrupted(state.batchResults).map((r) => r.item);
    if (rest.length) signAll(rest);
  });
  $('batch-copy-folder').addEventListener('click', () => {
    const folder = $('batch-results-folder').textContent;
    if (folder) copyPath(folder, 'batch-copied', 'batch-copy-folder');
  });
  $('batch-open-folder').addEventListener('click', () => {
    const saved = (state.batchResults || []).find((r) => r.path);
    if (saved) openSaved(host, saved.path, true, 'batch-copied');
  });
  $('result-open').addEventListener('click', () => state.result && openSaved(host, state.result.output_path, false,
                                                                             'result-copied'));
  $('result-open-folder').addEventListener('click', () => state.result &&
      openSaved(host, state.result.output_path, true, 'result-copied'));
  const cancelAgain = () => {
    $('confirm-again').hidden = true;
    $('sign').focus();
  };
  $('confirm-again-no').addEventListener('click', cancelAgain);
  $('confirm-again').addEventListener('keydown', (event) => {
    if (event.key === 'Escape') cancelAgain();
  });
  $('batch-stop').addEventListener('click', () => {
    state.stopping = true;
    $('batch-stop').disabled = true;
    $('batch-progress-text').textContent += ' — parando depois deste PDF…';
  });
  for (const radio of document.querySelectorAll('input[name="batch-page"]')) radio.addEventListener('change', changed);
  // A page closed during a batch ends its session (the host also ends it
  // when the connection goes).
  window.addEventListener('pagehide', () => state.closeSession && state.closeSession());
  $('result-copy').addEventListener('click', () => state.result && copyPath(state.result.output_path));
  $('host-retry').addEventListener('click', async () => {
    if (await checkHost() && !state.certsLoaded) loadCerts();
  });

  // Leaving the page would lose the chosen PDF and the stamp.
  window.addEventListener('beforeunload', (event) => {
    if (state.busy || (pageMode() === 'sign' && state.doc.status === 'ready' && !state.result &&
                       !state.batchResults)) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  answerTabQueries(api);
  showOwnSystemInstructions(api.runtime);
  updateMode();
  updatePageMode();
  renderDocument();
  renderResult(state.result);
  watchBar();
  checkHost().then((ok) => { if (ok) loadCerts(); });
}

setUp();
