// The signing page: choose a PDF, look at its pages, place the stamp, choose
// a certificate or a PFX file, and sign. Every request goes to the host
// through the page's one connection (host.js), in order.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const host = new HostConnection(api.runtime);

const PDF_LIMIT = 64 * 1024 * 1024;     // the host refuses larger PDFs
const PFX_LIMIT = 5 * 1024 * 1024;
const STAMP_POINTS = {w: 180, h: 54};  // size of a stamp placed by a click
const MIN_FRACTION = 0.01;              // smallest stamp side a drag may draw
const DRAG_THRESHOLD = 4;               // pixels before a press becomes a drag

const $ = (id) => document.getElementById(id);

const state = {
  pdf: null,          // {name, size, base64, pages: [{index, width, height, rotation}]}
  page: 0,            // page shown, from 0
  previews: new Map(),// page -> {src, rendered}
  placement: null,    // {page, x, y, w, h}, fractions of the displayed page
  noStamp: false,
  certs: [],
  certIndex: -1,
  pfxFile: null,
  busy: false,
  loadToken: 0,
};

// ---------------------------------------------------------------- helpers

function toBase64(bytes) {
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(text);
}

async function readFile(file) {
  return new Uint8Array(await file.arrayBuffer());
}

function formatSize(bytes) {
  if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1).replace('.', ',')} MiB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KiB`;
  return `${bytes} bytes`;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const percent = (f) => `${Math.round(f * 100)}%`;

function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = !text;
}

function showHostMissing(detail) {
  $('host-missing').hidden = false;
  $('host-missing-detail').textContent = detail ? `Mensagem do navegador: ${detail}` : '';
  $('host-status').textContent = 'Tavrin Sign Host não encontrado.';
}

// Shows a failed request where the person sees it; returns its text.
function reportFailure(error, where) {
  if (error instanceof HostError && error.kind === 'missing') {
    showHostMissing(error.message);
    return error.message;
  }
  const text = error && error.message ? error.message : String(error);
  if (where) where(text); else showError(text);
  return text;
}

// ---------------------------------------------------------------- host status

async function checkHost() {
  $('host-status').textContent = 'Verificando o Tavrin Sign Host…';
  try {
    const answer = await host.request({operation: 'ping'});
    $('host-missing').hidden = true;
    $('host-status').textContent = `Tavrin Sign Host ${answer.host_version} conectado.`;
    return true;
  } catch (e) {
    reportFailure(e, (t) => { $('host-status').textContent = t; });
    return false;
  }
}

// ---------------------------------------------------------------- step 1: the PDF

async function choosePDF(file) {
  if (!file || state.busy) return;
  showError('');
  $('result').hidden = true;
  if (file.size > PDF_LIMIT) {
    showError(`O PDF tem ${formatSize(file.size)}; o limite é 64 MiB. Escolha um arquivo menor.`);
    return;
  }
  if (file.size === 0) {
    showError('O arquivo escolhido está vazio.');
    return;
  }
  const token = ++state.loadToken;
  $('pdf-summary').textContent = `Lendo ${file.name}…`;
  let base64;
  try {
    base64 = toBase64(await readFile(file));
  } catch (e) {
    $('pdf-summary').textContent = '';
    showError(`Não foi possível ler o arquivo: ${e.message || e}`);
    return;
  }
  let info;
  try {
    info = await host.request({operation: 'pdf_info', pdf_base64: base64});
  } catch (e) {
    if (token !== state.loadToken) return;
    $('pdf-summary').textContent = '';
    reportFailure(e);
    return;
  }
  if (token !== state.loadToken) return;
  state.pdf = {name: file.name, size: file.size, base64, pages: info.pages || []};
  state.page = 0;
  state.previews = new Map();
  state.placement = null;
  const count = info.page_count;
  $('pdf-summary').textContent =
      `${file.name}: ${count} ${count === 1 ? 'página' : 'páginas'}, ${formatSize(file.size)}.`;
  $('page-number').max = String(count);
  $('page-total').textContent = `de ${count}`;
  $('preview-empty').hidden = true;
  updateStamp();
  await showPage(0);
}

// ---------------------------------------------------------------- step 2: pages and stamp

async function showPage(index) {
  const pdf = state.pdf;
  if (!pdf) return;
  const count = pdf.pages.length;
  index = clamp(index, 0, count - 1);
  state.page = index;
  $('page-number').value = String(index + 1);
  updatePager();
  updateStamp();
  let preview = state.previews.get(index);
  if (!preview) {
    $('preview').setAttribute('aria-busy', 'true');
    $('stamp-status').textContent = `Carregando a página ${index + 1}…`;
    try {
      const answer = await host.request({operation: 'pdf_render', pdf_base64: pdf.base64, page: index});
      preview = {src: `data:image/jpeg;base64,${answer.image_base64}`, rendered: answer.rendered !== false};
      if (state.pdf === pdf) state.previews.set(index, preview);
    } catch (e) {
      if (state.pdf === pdf && state.page === index) {
        $('preview').setAttribute('aria-busy', 'false');
        reportFailure(e);
        updateStamp();
      }
      return;
    }
    if (state.pdf !== pdf || state.page !== index) return;  // the person moved on
  }
  const image = $('preview-image');
  await new Promise((resolve) => {
    image.onload = image.onerror = resolve;
    image.src = preview.src;
  });
  if (state.pdf !== pdf || state.page !== index) return;
  image.hidden = false;
  $('preview').hidden = false;
  $('preview').setAttribute('aria-busy', 'false');
  $('preview').setAttribute('aria-label', `Prévia da página ${index + 1} de ${count}` +
      (preview.rendered ? '' : ' (página ilustrativa, sem o conteúdo real)') +
      '. Clique ou arraste para posicionar o carimbo.');
  $('preview-placeholder').hidden = preview.rendered;
  $('preview').classList.toggle('placeholder', !preview.rendered);
  updateStamp();
}

function updatePager() {
  const count = state.pdf ? state.pdf.pages.length : 0;
  $('page-prev').disabled = !state.pdf || state.page <= 0 || state.busy;
  $('page-next').disabled = !state.pdf || state.page >= count - 1 || state.busy;
  $('page-number').disabled = !state.pdf || state.busy;
}

// The displayed page's size in points (width and height swap on quarter turns
// in the host's page records already).
function pageSize(index) {
  const page = state.pdf && state.pdf.pages[index];
  return page ? {w: page.width, h: page.height} : {w: 595, h: 842};
}

function defaultStampAt(u, v) {
  const size = pageSize(state.page);
  const w = clamp(STAMP_POINTS.w / size.w, MIN_FRACTION, 1);
  const h = clamp(STAMP_POINTS.h / size.h, MIN_FRACTION, 1);
  return {page: state.page, x: clamp(u - w / 2, 0, 1 - w), y: clamp(v - h / 2, 0, 1 - h), w, h};
}

function setPlacement(placement) {
  state.placement = placement;
  if (placement) {
    state.noStamp = false;
    $('no-stamp').checked = false;
  }
  updateStamp();
}

function updateStamp() {
  const stamp = $('stamp');
  const p = state.placement;
  const onThisPage = p && p.page === state.page && !state.noStamp && !$('preview-image').hidden;
  stamp.hidden = !onThisPage;
  if (onThisPage) {
    stamp.style.left = `${p.x * 100}%`;
    stamp.style.top = `${p.y * 100}%`;
    stamp.style.width = `${p.w * 100}%`;
    stamp.style.height = `${p.h * 100}%`;
  }
  let text;
  if (!state.pdf) text = 'Carimbo ainda não posicionado.';
  else if (state.noStamp) text = 'Assinatura sem carimbo visível.';
  else if (!p) text = 'Carimbo ainda não posicionado.';
  else {
    text = `Carimbo na página ${p.page + 1}: a ${percent(p.x)} da esquerda e ${percent(p.y)} do topo, ` +
        `com ${percent(p.w)} da largura e ${percent(p.h)} da altura da página.`;
    if (p.page !== state.page) text += ` Você está vendo a página ${state.page + 1}.`;
  }
  $('stamp-status').textContent = text;
  $('stamp-clear').disabled = !p || state.busy;
  updateSignButton();
}

// Fractions of the displayed page under a pointer event.
function fractionsAt(event) {
  const box = $('preview-image').getBoundingClientRect();
  return {
    u: clamp((event.clientX - box.left) / box.width, 0, 1),
    v: clamp((event.clientY - box.top) / box.height, 0, 1),
  };
}

function setUpPlacing() {
  const preview = $('preview');
  let drag = null;

  preview.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || state.busy || $('preview-image').hidden) return;
    event.preventDefault();
    preview.focus();
    preview.setPointerCapture(event.pointerId);
    drag = {start: fractionsAt(event), x: event.clientX, y: event.clientY, moved: false};
  });
  preview.addEventListener('pointermove', (event) => {
    if (!drag) return;
    if (!drag.moved && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < DRAG_THRESHOLD) return;
    drag.moved = true;
    const here = fractionsAt(event);
    const x = Math.min(drag.start.u, here.u);
    const y = Math.min(drag.start.v, here.v);
    setPlacement({page: state.page, x, y,
                  w: Math.max(Math.abs(here.u - drag.start.u), MIN_FRACTION),
                  h: Math.max(Math.abs(here.v - drag.start.v), MIN_FRACTION)});
  });
  const finish = (event) => {
    if (!drag) return;
    const {start, moved} = drag;
    drag = null;
    if (!moved) {
      setPlacement(defaultStampAt(start.u, start.v));
    } else {
      const p = state.placement;
      // Keep what was drawn inside the page.
      setPlacement({...p, x: clamp(p.x, 0, 1 - p.w), y: clamp(p.y, 0, 1 - p.h)});
    }
  };
  preview.addEventListener('pointerup', finish);
  preview.addEventListener('pointercancel', finish);

  preview.addEventListener('keydown', (event) => {
    if (state.busy || !state.pdf || $('preview-image').hidden) return;
    const step = event.shiftKey ? 0.05 : 0.01;
    const moves = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step]};
    if (event.key in moves) {
      event.preventDefault();
      let p = state.placement;
      if (!p || p.page !== state.page) {
        p = defaultStampAt(0.5, 0.5);
      }
      const [dx, dy] = moves[event.key];
      setPlacement({...p, x: clamp(p.x + dx, 0, 1 - p.w), y: clamp(p.y + dy, 0, 1 - p.h)});
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      setPlacement(defaultStampAt(0.5, 0.5));
    } else if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      setPlacement(null);
    }
  });
}

// ---------------------------------------------------------------- step 3: certificates

function certProblem(cert) {
  if (cert.expired) return `Vencido em ${cert.not_after}`;
  if (!cert.has_private_key) return 'Sem chave privada neste computador';
  if (cert.supported === false) return 'Tipo de chave não suportado';
  return '';
}

async function loadCerts() {
  const list = $('cert-list');
  $('certs-status').textContent = 'Procurando certificados…';
  $('certs-refresh').disabled = true;
  let answer;
  try {
    answer = await host.request({operation: 'list_windows_certs'});
  } catch (e) {
    reportFailure(e, (t) => { $('certs-status').textContent = t; });
    $('certs-refresh').disabled = false;
    return;
  }
  $('certs-refresh').disabled = false;
  const previous = state.certs[state.certIndex];
  state.certs = answer.certificates || [];
  state.certIndex = -1;
  for (const item of [...list.querySelectorAll('.cert')]) item.remove();

  state.certs.forEach((cert, index) => {
    const problem = certProblem(cert);
    const id = `cert-${index}`;
    const label = document.createElement('label');
    label.className = 'cert' + (problem ? ' unusable' : '');
    label.htmlFor = id;
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'cert';
    radio.id = id;
    radio.value = String(index);
    radio.disabled = !!problem;
    radio.setAttribute('aria-describedby', `${id}-details`);
    radio.addEventListener('change', () => {
      state.certIndex = index;
      updateSignButton();
    });
    const body = document.createElement('span');
    body.className = 'cert-body';
    const name = document.createElement('strong');
    name.textContent = cert.subject;
    body.append(name);
    if (cert.is_icp) {
      const badge = document.createElement('span');
      badge.className = 'badge';
      badge.textContent = 'ICP-Brasil';
      body.append(' ', badge);
    }
    const details = document.createElement('span');
    details.className = 'cert-details';
    details.id = `${id}-details`;
    const parts = [`Emitido por: ${cert.issuer || '—'}`, `Válido até: ${cert.not_after || '—'}`,
                   `Repositório: ${cert.store}`];
    if (problem) parts.push(`Indisponível: ${problem}`);
    details.textContent = parts.join(' · ');
    body.append(details);
    label.append(radio, body);
    list.append(label);
    if (previous && !problem && previous.thumbprint === cert.thumbprint && previous.store === cert.store) {
      radio.checked = true;
      state.certIndex = index;
    }
  });
  const usable = state.certs.filter((c) => !certProblem(c)).length;
  if (state.certs.length === 0) {
    const stores = (answer.stores || []).map((s) => s.error ? `${s.store} (${s.error})` : s.store).join(', ');
    $('certs-status').textContent = `Nenhum certificado encontrado${stores ? ` em ${stores}` : ''}. ` +
        'Conecte o token ou cartão e clique em “Atualizar lista”, ou use um arquivo PFX/P12.';
  } else {
    $('certs-status').textContent = `${state.certs.length} ${state.certs.length === 1 ? 'certificado' : 'certificados'}` +
        `, ${usable} ${usable === 1 ? 'disponível' : 'disponíveis'} para assinar.`;
  }
  updateSignButton();
}

function mode() {
  return $('mode-pfx').checked ? 'pfx' : 'store';
}

function updateMode() {
  $('store-panel').hidden = mode() !== 'store';
  $('pfx-panel').hidden = mode() !== 'pfx';
  updateSignButton();
}

// ---------------------------------------------------------------- step 4: sign

function missingForSigning() {
  if (!state.pdf) return 'Escolha um PDF.';
  if (!state.noStamp && !state.placement) return 'Posicione o carimbo ou marque “Sem carimbo visível”.';
  if (mode() === 'store' && !state.certs[state.certIndex]) return 'Escolha um certificado.';
  if (mode() === 'pfx' && !state.pfxFile) return 'Escolha o arquivo PFX/P12.';
  return '';
}

function updateSignButton() {
  const missing = missingForSigning();
  $('sign').disabled = !!missing || state.busy;
  $('sign-hint').textContent = state.busy ? '' : missing;
}

function setBusy(busy, text) {
  state.busy = busy;
  $('busy').hidden = !busy;
  $('busy-text').textContent = text || '';
  document.body.classList.toggle('busy', busy);
  document.querySelector('main').setAttribute('aria-busy', String(busy));
  for (const id of ['pdf-input', 'pfx-input', 'pfx-password', 'no-stamp', 'certs-refresh', 'mode-store', 'mode-pfx']) {
    $(id).disabled = busy;
  }
  for (const radio of document.querySelectorAll('input[name="cert"]')) {
    radio.disabled = busy || !!certProblem(state.certs[Number(radio.value)]);
  }
  updatePager();
  updateStamp();
}

async function sign() {
  const missing = missingForSigning();
  if (missing || state.busy) {
    showError(missing);
    return;
  }
  showError('');
  $('result').hidden = true;
  const request = {pdf_base64: state.pdf.base64, pdf_name: state.pdf.name};
  if (!state.noStamp) request.placement = {...state.placement};

  if (mode() === 'pfx') {
    // The password is read once and the field emptied before anything else,
    // whatever the outcome.
    const password = $('pfx-password').value;
    $('pfx-password').value = '';
    const file = state.pfxFile;
    if (file.size > PFX_LIMIT) {
      showError(`O arquivo PFX/P12 tem ${formatSize(file.size)}; o limite é 5 MB.`);
      return;
    }
    setBusy(true, 'Lendo o arquivo PFX/P12…');
    try {
      request.pfx_base64 = toBase64(await readFile(file));
    } catch (e) {
      setBusy(false);
      showError(`Não foi possível ler o arquivo PFX/P12: ${e.message || e}`);
      return;
    }
    request.operation = 'sign_pdf_a1';
    request.password = password;
  } else {
    const cert = state.certs[state.certIndex];
    request.operation = 'sign_pdf_windows';
    request.store = cert.store;
    request.thumbprint = cert.thumbprint;
  }

  setBusy(true, 'Assinando… Se o certificado estiver em um token ou cartão, o PIN pode ser pedido.');
  try {
    const answer = await host.request(request);
    $('result-file').textContent = answer.file_name;
    $('result-folder').textContent = answer.output_directory;
    $('result').hidden = false;
  } catch (e) {
    reportFailure(e);
  } finally {
    setBusy(false);
    if (mode() === 'pfx') $('pfx-password').focus();
  }
}

// ---------------------------------------------------------------- wiring

function setUp() {
  $('pdf-input').addEventListener('change', (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    choosePDF(file);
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
    const file = event.dataTransfer.files[0];
    if (file) choosePDF(file);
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

  setUpPlacing();
  $('no-stamp').addEventListener('change', (event) => {
    state.noStamp = event.target.checked;
    updateStamp();
  });
  $('stamp-clear').addEventListener('click', () => setPlacement(null));

  $('mode-store').addEventListener('change', updateMode);
  $('mode-pfx').addEventListener('change', updateMode);
  $('certs-refresh').addEventListener('click', loadCerts);
  $('pfx-input').addEventListener('change', (event) => {
    state.pfxFile = event.target.files[0] || null;
    if (state.pfxFile && state.pfxFile.size > PFX_LIMIT) {
      showError(`O arquivo PFX/P12 tem ${formatSize(state.pfxFile.size)}; o limite é 5 MB.`);
    }
    updateSignButton();
  });
  $('pfx-password').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !$('sign').disabled) sign();
  });
  $('sign').addEventListener('click', sign);
  $('host-retry').addEventListener('click', async () => {
    if (await checkHost()) loadCerts();
  });

  // Leaving the page would lose the chosen PDF and the stamp.
  window.addEventListener('beforeunload', (event) => {
    if (state.busy || (state.pdf && $('result').hidden)) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  updateMode();
  updateStamp();
  checkHost().then((ok) => { if (ok) loadCerts(); });
}

setUp();
