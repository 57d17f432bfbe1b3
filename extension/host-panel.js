// What the page says about the host: the line in the header, which always
// tells the connection's true state, and the panel shown when the host is
// not installed, with the instructions for this system only.

const $ = (id) => document.getElementById(id);

const STATUS_TEXTS = {
  checking: () => 'Verificando o Tavrin Sign Host…',
  connected: (version) => ['Tavrin Sign Host', version, 'conectado.'].filter(Boolean).join(' '),
  disconnected: () => 'Tavrin Sign Host desconectado. Ele será iniciado de novo no próximo pedido.',
  missing: () => 'Tavrin Sign Host não encontrado.',
};

// status: 'checking', 'connected', 'disconnected' or 'missing'; detail: the
// browser's reason when missing.
export function renderHostStatus(status, version, detail) {
  const line = $('host-status');
  line.dataset.state = status;
  line.textContent = STATUS_TEXTS[status](version);
  const missing = status === 'missing';
  $('host-missing').hidden = !missing;
  if (missing) $('host-missing-detail').textContent = detail ? `Mensagem do navegador: ${detail}` : '';
  // Nothing on the page can work without the host.
  $('steps').inert = missing;
  $('steps').classList.toggle('unavailable', missing);
}

// Keeps in the panel only the instructions for the system the browser runs on.
export async function showOwnSystemInstructions(runtime) {
  let os = 'other';
  try {
    const info = await runtime.getPlatformInfo();
    if (info.os === 'win') os = 'win';
    else if (info.os === 'linux' || info.os === 'openbsd') os = 'linux';
  } catch (e) {
    // Unknown system: the general advice.
  }
  for (const part of document.querySelectorAll('#host-missing [data-os]')) part.hidden = part.dataset.os !== os;
}
