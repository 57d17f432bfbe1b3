// The certificate list of step 3: the person's own signing certificates
// first, as choices; every other certificate (of a certification authority,
// expired, without a key here, of an unsupported kind) in a closed group
// "Outros certificados", for reference only.
import {holderName} from './stamp-lines.js';
import {storeLabel, taxIdOf} from './texts.js';

export const certKey = (cert) => `${cert.store}\n${cert.thumbprint}`;

// Why a certificate cannot sign, or '' when it can.
export function certProblem(cert) {
  if (cert.expired) return `Vencido em ${cert.not_after}`;
  if (!cert.has_private_key) return 'Sem chave privada neste computador';
  if (cert.supported === false) return 'Tipo de chave não suportado';
  return '';
}

function describe(cert, id, problem) {
  const body = document.createElement('span');
  body.className = 'cert-body';
  const name = document.createElement('strong');
  name.id = `${id}-name`;
  name.textContent = holderName(cert.subject) || '(sem nome)';
  const meta = document.createElement('span');
  meta.className = 'cert-meta';
  const taxId = taxIdOf(cert.subject);
  if (taxId) meta.append(taxId);
  if (cert.is_icp) {
    const badge = document.createElement('span');
    badge.className = 'badge';
    badge.textContent = 'ICP-Brasil';
    meta.append(taxId ? ' ' : '', badge);
  }
  const details = document.createElement('span');
  details.className = 'cert-details';
  details.id = `${id}-details`;
  const parts = [`Emitido por: ${cert.issuer || '—'}`, `Válido até: ${cert.not_after || '—'}`, storeLabel(cert.store)];
  if (problem) parts.push(`Indisponível: ${problem}`);
  details.textContent = parts.join(' · ');
  body.append(name);
  if (meta.childNodes.length) body.append(meta);
  body.append(details);
  return body;
}

// Fills the list from the host's answer. chosenKey: the certificate chosen
// before (kept when still listed). onChoose(cert) hears of every choice,
// the automatic one included. Returns the number of usable certificates.
export function renderCerts(certificates, chosenKey, onChoose) {
  const list = document.getElementById('cert-list');
  const others = document.getElementById('cert-others-list');
  for (const item of [...list.querySelectorAll('.cert')]) item.remove();
  others.replaceChildren();

  const usable = certificates.filter((c) => !certProblem(c));
  const rest = certificates.filter((c) => certProblem(c));
  let chosen = usable.find((c) => certKey(c) === chosenKey) || (usable.length === 1 ? usable[0] : null);

  usable.forEach((cert, index) => {
    const id = `cert-${index}`;
    const label = document.createElement('label');
    label.className = 'cert';
    label.htmlFor = id;
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'cert';
    radio.id = id;
    radio.value = certKey(cert);
    radio.setAttribute('aria-labelledby', `${id}-name`);
    radio.setAttribute('aria-describedby', `${id}-details`);
    radio.checked = cert === chosen;
    radio.addEventListener('change', () => onChoose(cert));
    label.append(radio, describe(cert, id, ''));
    list.append(label);
  });
  rest.forEach((cert, index) => {
    const item = document.createElement('li');
    item.className = 'cert unusable';
    item.append(describe(cert, `cert-other-${index}`, certProblem(cert)));
    others.append(item);
  });
  const group = document.getElementById('cert-others');
  group.hidden = rest.length === 0;
  document.getElementById('cert-others-title').textContent = `Outros certificados (${rest.length})`;
  onChoose(chosen);
  return usable.length;
}
