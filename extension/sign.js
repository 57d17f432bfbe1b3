// The signing page: choose a PDF, look at its pages, place the stamp, choose
// a certificate or a PFX file, and sign. Every request goes to the host
// through the page's one connection (host.js), in order. The page's state
// lives in `state`; each render* function brings one part of the page in
// line with it.
import {HostConnection, HostError} from './host.js';
import {NO_DOCUMENT, readAsBase64, refuseBeforeReading} from './document.js';
import {setUpPlacing, fitPlacement} from './placement.js';
import {minimumStampSize, stampTexts} from './stamp-lines.js';
import {drawStamp} from './stamp-view.js';
import {certKey, renderCerts} from './certs.js';
import {explainFailure, formatSize, storeLabel} from './texts.js';
import {showError, clearError, clearErrors} from './errors.js';
import {renderHostStatus, showOwnSystemInstructions} from './host-panel.js';
import {announce, copyPath, renderResult} from './result.js';
import {answerTabQueries} from './toolbar.js';
import {chosenProfile, setUpProfiles} from './profile.js';
import {renderSignatures, renderSignaturesNote} from './signatures.js';
import {batchItem, countPages, renderBatchList, renderBatchProgress, renderBatchResults,
        signBatch} from './batch.js';

const api = globalThis.browser ?? globalThis.chrome;
const $ = (id) => document.getElementById(id);

const PFX_LIMIT = 5 * 1024 * 1024;
const NEW_STAMP_POINTS = {w: 180, h: 54};  // a stamp placed by a click or Enter
const ANNOUNCE_DELAY = 350;                // ms of quiet before a position is announced

const state = {
  host: 'checking',     // 'checking', 'connected', 'disconnected', 'missing'
  hostVersion: '',
  doc: NO_DOCUMENT,     // the document the page would sign (document.js)
  loading: null,        // {token, cancel} of the file being read
  page: 0,              // page shown, from 0
  previews: new Map(),  // page -> {src, rendered}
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
};

const host = new HostConnection(api.runtime, hostStatusChanged);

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
  $('confirm-again').hidden = true;
  clearError('sign');
  renderSignButton();
}

// ---------------------------------------------------------------- step 1: the PDF

// One PDF, or several to sign in one go: the first is opened and shown,
// the others are counted for the list.
async function chooseFiles(files) {
  if (state.busy || files.length === 0) return;
  const batch = files.length > 1 ? {items: files.map(batchItem)} : null;
  state.batch = batch;
  renderBatch();
  await choosePDF(files[0]);
  if (!batch || state.batch !== batch) return;
  const first = batch.items[0];
  if (state.doc.status === 'ready') first.pages = state.doc.pages.length;
  else first.error = 'não foi aberto.';
  renderBatch();
  await countPages(host, batch.items.slice(1), renderBatch, () => state.batch === batch);
}

function renderBatch() {
  const batch = state.batch;
  $('batch').hidden = !batch;
  $('batch-page').hidden = !batch;
  $('pdf-summary').hidden = !!batch && state.doc.status === 'ready';
  if (batch) renderBatchList(batch.items);
  renderSignButton();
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
  const ready = doc.status === 'ready';
  $('pager').hidden = !ready;
  if (!ready) {
    $('preview').hidden = true;
    $('preview-image').hidden = true;
    $('preview-image').removeAttribute('src');
    $('preview-placeholder').hidden = true;
    $('preview-empty').hidden = false;
    $('preview-empty').textContent = doc.status === 'loading' ? 'Abrindo o PDF…' : 'Nenhum PDF escolhido.';
  } else {
    $('preview-empty').hidden = true;
    $('page-number').max = String(doc.pages.length);
    $('page-total').textContent = `de ${doc.pages.length}`;
  }
  renderPager();
  renderStamp();
  renderBatch();
}

function setProgress(fraction, text) {
  const bar = $('pdf-progress');
  if (fraction === null) bar.removeAttribute('value');
  else bar.value = fraction;
  $('pdf-summary').textContent = text;
}

async function choosePDF(file) {
  if (!file || state.busy) return;
  if (state.loading) state.loading.cancel();
  clearErrors('pdf', 'place');
  changed();
  const token = {};
  state.loading = {token, cancel: () => {}};
  state.doc = {status: 'loading', name: file.name, size: file.size};
  state.page = 0;
  state.previews = new Map();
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
  setProgress(null, `Abrindo “${file.name}” no Tavrin Sign Host…`);
  let info;
  try {
    info = await host.request({operation: 'pdf_info', pdf_base64: base64});
  } catch (e) {
    refuse(explainFailure(e));
    return;
  }
  if (state.loading?.token !== token) return;
  state.loading = null;
  state.doc = {status: 'ready', name: file.name, size: file.size, base64, pages: info.pages || []};
  renderDocument();
  checkSignatures(state.doc);
  if (pageMode() === 'sign') await showPage(0);
}

// ---------------------------------------------------------------- the document's signatures

async function checkSignatures(doc) {
  const box = $('pdf-signatures');
  box.hidden = pageMode() !== 'verify';
  renderSignaturesNote(box, 'Verificando as assinaturas…');
  let answer;
  try {
    answer = await host.request({operation: 'pdf_signatures', pdf_base64: doc.base64});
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
  renderDocumentSignatures();
  if (state.batch) {
    state.batch.items[0].signatures = answer;
    renderBatch();
  }
}

function renderDocumentSignatures() {
  const box = $('pdf-signatures');
  if (!state.signatures) {
    if (state.doc.status !== 'ready') box.hidden = true;
    return;
  }
  const verifying = pageMode() === 'verify';
  renderSignatures(box, state.signatures, {
    title: (n) => (verifying ? `Este PDF tem ${n === 1 ? '1 assinatura' : `${n} assinaturas`}:` :
        `Este PDF já tem ${n === 1 ? '1 assinatura' : `${n} assinaturas`}:`),
    beforeSigning: !verifying,
    showEmpty: verifying,
  });
}

// ---------------------------------------------------------------- signing or only verifying

function pageMode() {
  return $('page-mode-verify').checked ? 'verify' : 'sign';
}

function updatePageMode() {
  document.body.dataset.mode = pageMode();
  $('step-file-title').lastChild.textContent = pageMode() === 'verify' ? ' Escolha o PDF a verificar' :
      ' Escolha o PDF';
  renderDocument();
  renderDocumentSignatures();
  if (pageMode() === 'sign' && state.doc.status === 'ready' && $('preview-image').hidden) showPage(state.page);
}

// ---------------------------------------------------------------- step 2: pages and stamp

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
    try {
      const answer = await host.request({operation: 'pdf_render', pdf_base64: doc.base64, page: index});
      preview = {src: `data:image/jpeg;base64,${answer.image_base64}`, rendered: answer.rendered !== false};
      if (state.doc === doc) state.previews.set(index, preview);
    } catch (e) {
      if (state.doc === doc && state.page === index) {
        $('preview').setAttribute('aria-busy', 'false');
        $('page-loading').hidden = true;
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
  $('preview').setAttribute('aria-busy', 'false');
  $('page-loading').hidden = true;
  $('preview').setAttribute('aria-label', `Página ${index + 1} de ${count} de “${doc.name}”` +
      (preview.rendered ? '' : ' (página ilustrativa, sem o conteúdo real)'));
  $('preview-placeholder').hidden = preview.rendered;
  $('preview').classList.toggle('placeholder', !preview.rendered);
  renderStamp();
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
  const onThisPage = p && p.page === state.page && !state.noStamp && !$('preview-image').hidden;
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
  renderSignButton();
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
  state.certsLoaded = true;
  const before = state.cert;
  const usable = renderCerts(state.certs, before && certKey(before), chooseCert);
  if (usable === 0) {
    $('certs-status').textContent = 'Nenhum certificado pronto para assinar. Conecte o token ou cartão e clique ' +
        'em “Atualizar lista”, ou use um arquivo PFX/P12.';
  } else {
    $('certs-status').textContent = usable === 1 ? '1 certificado pronto para assinar.' :
        `${usable} certificados prontos para assinar.`;
  }
  const problems = (answer.stores || []).filter((s) => s.error).map((s) => `${storeLabel(s.store)}: ${s.error}`);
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
  if (mode() === 'store' && !state.cert) return 'Escolha um certificado.';
  if (mode() === 'pfx' && !state.pfxFile) return 'Escolha o arquivo PFX/P12.';
  if (mode() === 'pfx' && !$('pfx-password').value) return 'Digite a senha do PFX.';
  return '';
}

function renderSignButton() {
  const button = $('sign');
  const missing = missingForSigning();
  button.textContent = state.batch ? `Assinar todos (${state.batch.items.length})` :
      state.result ? 'Assinar outra vez' : 'Assinar PDF';
  // While signing the button keeps its focus: it is marked, not disabled.
  button.disabled = !!missing && !state.busy;
  button.setAttribute('aria-disabled', String(state.busy || !!missing));
  $('sign-hint').textContent = state.busy ? '' : missing;
}

function setBusy(busy, text) {
  state.busy = busy;
  $('busy').hidden = !busy;
  $('busy-text').textContent = text || '';
  document.body.classList.toggle('is-busy', busy);
  for (const section of document.querySelectorAll('#steps > .step:not(.action-bar)')) section.inert = busy;
  renderSignButton();
}

function onSignClick() {
  if (state.busy || missingForSigning()) return;
  if (state.batch) {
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
  state.result = null;
  renderResult(state.result);
  const request = {pdf_base64: state.doc.base64, pdf_name: state.doc.name};
  if (!state.noStamp) request.placement = {...state.placement};
  request.with_signatures = true;
  const profile = chosenProfile();
  if (profile) request.signature_profile = profile;

  const signer = await signerMembers();
  if (!signer) return;
  Object.assign(request, signer);
  request.operation = mode() === 'pfx' ? 'sign_pdf_a1' : 'sign_pdf_windows';

  setBusy(true, mode() === 'store' ? 'Assinando… Se o certificado estiver em um token ou cartão, o PIN pode ser pedido.' :
      'Assinando…');
  let answer;
  try {
    answer = await host.request(request);
  } catch (e) {
    setBusy(false);
    const failure = explainFailure(e);
    if (e instanceof HostError && e.kind === 'exited') {
      failure.text = 'O Tavrin Sign Host foi encerrado durante a assinatura, e ela não foi concluída. ' +
          'Tente de novo.';
    }
    if (!(e instanceof HostError && e.kind === 'missing')) signFailed(failure);
    return;
  }
  setBusy(false);
  state.result = answer;
  renderResult(state.result);
  renderSignButton();
  $('result').scrollIntoView({block: 'nearest'});
  $('result').focus();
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
async function signAll() {
  if (state.busy || missingForSigning()) return;
  clearErrors();
  state.result = null;
  renderResult(null);
  state.batchResults = null;
  renderBatchResults(null);
  const opening = await signerMembers();
  if (!opening) return;
  const profile = chosenProfile();
  if (profile) opening.signature_profile = profile;
  state.stopping = false;
  setBusy(true, mode() === 'store' ? 'Abrindo o certificado… Se ele estiver em um token ou cartão, o PIN pode ' +
      'ser pedido uma vez para todos os PDFs.' : 'Abrindo o certificado…');
  $('batch-stop').disabled = false;
  let results;
  try {
    results = await signBatch(host, state.batch.items, opening, state.noStamp ? null : state.placement, batchRule(), {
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
  state.batchResults = results;
  renderBatchResults(results);
  const signed = results.filter((r) => r.saved).length;
  $('batch-results').scrollIntoView({block: 'nearest'});
  announce(`${signed} de ${results.length} PDFs assinados e salvos.`);
}

// Shows a failed signature beside the field it is about and moves there.
function signFailed(failure) {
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
    canPlace: () => !state.busy && state.doc.status === 'ready' && !$('preview-image').hidden,
    page: () => state.page,
    placement: () => state.placement,
    minimum: () => minimumFraction(),
    defaultSize: () => defaultFraction(),
    set: setPlacement,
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
    sign();
  });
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
  checkHost().then((ok) => { if (ok) loadCerts(); });
}

setUp();
