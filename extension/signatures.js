// The signatures a PDF holds, as the host checked them ("pdf_signatures",
// or the "signatures" of a signing answer): one entry per signature, oldest
// first, with its verdict, the host's own sentence, who signed and when,
// what changed afterwards and how far the certificate is trusted; above the
// list, a plain warning for invalid signatures and for a certification that
// forbids any further change.

import {formatTaxId} from './texts.js';

const VERDICTS = {
  valid: 'Válida',
  valid_changed_after: 'Válida, com alterações depois',
  invalid: 'Inválida',
  indeterminate: 'Não confirmada',
};

const CHANGES = {
  none: 'nenhuma',
  signatures: 'apenas outras assinaturas',
  form: 'campos do formulário preenchidos',
  annotations: 'anotações (comentários ou marcações)',
  other: 'outras alterações no conteúdo',
};

const TRUST = {
  trusted_icp_brasil: 'certificado da ICP-Brasil',
  trusted: 'certificado de uma autoridade confiável',
  untrusted: 'certificado de uma autoridade que não é confiável',
  incomplete: 'não foi possível chegar a uma autoridade confiável',
};

// "2026-03-05T14:07:00-03:00" → "05/03/2026 14:07", as written in the file.
export function shownTime(iso) {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(iso || '');
  return match ? `${match[3]}/${match[2]}/${match[1]} ${match[4]}:${match[5]}` : '';
}

function signerLine(signature) {
  const signer = signature.signer;
  if (!signer) return 'Signatário desconhecido';
  let line = signer.name || signer.subject || '(sem nome)';
  if (signer.icp_brasil) line += ' · ICP-Brasil';
  for (const digits of [signer.cpf, signer.cnpj]) {
    const taxId = formatTaxId(digits || '');
    if (taxId) line += ` · ${taxId}`;
  }
  return line;
}

function detailsLine(signature) {
  const parts = [];
  const when = shownTime(signature.claimed_time);
  if (when) parts.push(`Data: ${when}`);
  parts.push(`Alterações depois: ${CHANGES[signature.changes_after] || signature.changes_after}`);
  parts.push(`Confiança: ${TRUST[signature.trust] || signature.trust}`);
  const certification = signature.certification;
  if (certification) {
    parts.push(certification.level === 1 ? 'Certificação: não permite alterações' :
        `Certificação: permite ${certification.level === 2 ? 'preencher formulários e assinar' :
            'preencher formulários, assinar e anotar'}`);
  }
  return parts.join(' · ');
}

// Plain warnings for the list. `beforeSigning`: the document is about to
// get one more signature.
export function warningsFor(signatures, beforeSigning) {
  const warnings = [];
  const invalid = signatures.filter((s) => s.verdict === 'invalid').length;
  if (invalid === 1) {
    warnings.push('Atenção: uma assinatura deste PDF é inválida. O documento pode ter sido alterado ou a ' +
        'assinatura está danificada; confira com quem o enviou.');
  } else if (invalid > 1) {
    warnings.push(`Atenção: ${invalid} assinaturas deste PDF são inválidas. O documento pode ter sido alterado ` +
        'ou as assinaturas estão danificadas; confira com quem o enviou.');
  }
  const locked = signatures.find((s) => s.certification && s.certification.level === 1);
  if (locked) {
    const who = (locked.signer && (locked.signer.name || locked.signer.subject)) || 'quem o certificou';
    warnings.push(beforeSigning ?
        `Atenção: este PDF foi certificado por ${who} sem permitir alterações. Uma nova assinatura é uma ` +
        'alteração e faz essa certificação deixar de valer.' :
        `Este PDF foi certificado por ${who} sem permitir alterações.`);
  }
  return warnings;
}

// Fills `box` (the panel, with its .signatures-title, .signatures-warnings
// and .signature-list) from a report {signatures, signatures_total}. An
// empty report hides the panel unless `showEmpty`.
export function renderSignatures(box, report, {title, beforeSigning = false, showEmpty = false}) {
  const signatures = (report && report.signatures) || [];
  box.hidden = signatures.length === 0 && !showEmpty;
  box.querySelector('.signatures-title').textContent = signatures.length === 0 ?
      'Este PDF não tem assinaturas.' : title(signatures.length);
  const warnings = box.querySelector('.signatures-warnings');
  warnings.replaceChildren(...warningsFor(signatures, beforeSigning).map((text) => {
    const p = document.createElement('p');
    p.className = 'signature-warning';
    p.textContent = text;
    return p;
  }));
  const total = report && report.signatures_total;
  if (total && total > signatures.length) {
    const p = document.createElement('p');
    p.className = 'hint';
    p.textContent = `Mostrando ${signatures.length} de ${total} assinaturas.`;
    warnings.append(p);
  }
  box.querySelector('.signature-list').replaceChildren(...signatures.map((signature) => {
    const item = document.createElement('li');
    item.className = 'signature';
    item.dataset.verdict = signature.verdict;
    const verdict = document.createElement('span');
    verdict.className = 'verdict';
    verdict.textContent = VERDICTS[signature.verdict] || signature.verdict;
    const summary = document.createElement('p');
    summary.className = 'signature-summary';
    summary.textContent = signature.summary || '';
    const signer = document.createElement('p');
    signer.className = 'signature-signer';
    signer.textContent = signerLine(signature);
    const details = document.createElement('p');
    details.className = 'signature-details';
    details.textContent = detailsLine(signature);
    item.append(verdict, summary, signer, details);
    return item;
  }));
}

// A sentence in the panel instead of the list: the check under way, or why
// it failed.
export function renderSignaturesNote(box, text) {
  box.querySelector('.signatures-title').textContent = text;
  box.querySelector('.signatures-warnings').replaceChildren();
  box.querySelector('.signature-list').replaceChildren();
}
