// The signatures a PDF holds, as the host checked them ("pdf_signatures",
// or the "signatures" of a signing answer): one numbered entry per
// signature, oldest first ("1ª assinatura"), with what it means in plain
// words, who signed, the page of its stamp and its times to the second;
// a document time-stamp is listed as such and not counted as a signature,
// nor is a copy of an earlier signature. Above the list, plain warnings:
// invalid signatures, a document changed after it was signed, and a
// certification that forbids any further change.

import {formatTaxId} from './texts.js';

const CHANGES = {
  none: 'nenhuma',
  signatures: 'apenas outras assinaturas',
  form: 'campos do formulário preenchidos',
  annotations: 'anotações (comentários ou marcações)',
  other: 'alterações no conteúdo',
};

const TRUST = {
  trusted_icp_brasil: 'certificado da ICP-Brasil',
  trusted: 'certificado de uma autoridade confiável',
  untrusted: 'certificado de uma autoridade que não é confiável',
  incomplete: 'não foi possível chegar a uma autoridade confiável',
};

// The national validator, for what this computer cannot confirm.
export const NATIONAL_VALIDATOR = 'Verificador de Conformidade do Padrão de Assinatura Digital ICP-Brasil, do ITI ' +
    '(validar.iti.gov.br)';

// "2026-03-05T14:07:09-03:00" → "05/03/2026 14:07:09", as written in the file.
export function shownTime(iso) {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(iso || '');
  return match ? `${match[3]}/${match[2]}/${match[1]} ${match[4]}:${match[5]}:${match[6] || '00'}` : '';
}

// A change that touched what a reader sees, as opposed to later signatures.
function changedContent(signature) {
  return ['form', 'annotations', 'other'].includes(signature.changes_after) &&
      (signature.verdict === 'valid_changed_after' || signature.changes_after === 'other');
}

const isTimestamp = (s) => s.document_timestamp === true;
const isCopy = (s) => typeof s.copy_of === 'string' && s.copy_of !== '';

// The signatures a person counts: no time-stamps, no copies.
export function countedSignatures(signatures) {
  return signatures.filter((s) => !isTimestamp(s) && !isCopy(s));
}

// How many signatures and time-stamps, in words: "2 assinaturas e 1 carimbo do tempo".
export function countWords(signatures) {
  const n = countedSignatures(signatures).length;
  const t = signatures.filter(isTimestamp).length;
  const parts = [];
  if (n || !t) parts.push(n === 1 ? '1 assinatura' : `${n} assinaturas`);
  if (t) parts.push(t === 1 ? '1 carimbo do tempo' : `${t} carimbos do tempo`);
  return parts.join(' e ');
}

// The label and the plain sentence of one entry. own: the signature the
// person has just made.
function verdictWords(signature, own) {
  if (signature.verdict === 'invalid') {
    return {label: 'Inválida', tone: 'invalid', text: signature.summary || ''};
  }
  if (changedContent(signature)) {
    const kind = CHANGES[signature.changes_after] || signature.changes_after;
    return {label: 'Documento alterado depois de assinado', tone: 'changed',
            text: `O documento foi alterado depois desta assinatura (${kind}). A assinatura vale só para a ` +
                'versão que foi assinada, não para o que se vê agora.'};
  }
  if (signature.verdict === 'indeterminate' && signature.trust === 'incomplete' &&
      signature.integrity === 'valid') {
    if (own) {
      return {label: 'Assinado', tone: 'valid',
              text: 'Assinado. Quem receber o arquivo confirma a cadeia do certificado no validador que usar: ' +
                  'este computador não tem todos os certificados dela.'};
    }
    const issuer = signature.missing_issuer;
    return {label: 'Assinatura íntegra, certificado não confirmado', tone: 'indeterminate',
            text: (issuer ? `O arquivo não traz o certificado de “${issuer}”, que emitiu o certificado de quem ` +
                'assinou, e este computador também não o tem.' :
                'Falta um certificado da cadeia de quem assinou, e este computador também não o tem.') +
                ' Por isso não foi possível confirmar que a cadeia chega a uma autoridade confiável. O documento ' +
                `não foi alterado depois da assinatura. Para confirmar, use o ${NATIONAL_VALIDATOR}.`};
  }
  if (signature.verdict === 'indeterminate') {
    return {label: 'Não confirmada', tone: 'indeterminate', text: signature.summary || ''};
  }
  return {label: 'Válida', tone: 'valid', text: signature.summary || ''};
}

function signerLine(signature) {
  const signer = signature.signer;
  if (!signer) return 'Signatário desconhecido';
  let line = signer.name || signer.subject || '(sem nome)';
  // Only a chain the host followed to an ICP-Brasil root says so.
  if (signer.icp_brasil && signature.trust === 'trusted_icp_brasil') line += ' · ICP-Brasil';
  for (const digits of [signer.cpf, signer.cnpj]) {
    const taxId = formatTaxId(digits || '');
    if (taxId) line += ` · ${taxId}`;
  }
  return line;
}

function timeParts(signature) {
  const parts = [];
  const stamp = signature.timestamp;
  if (stamp && stamp.time) {
    const trusted = stamp.trusted === true || (stamp.trusted === undefined && stamp.signature_ok && stamp.imprint_ok);
    parts.push(`Carimbo do tempo: ${shownTime(stamp.time)}${stamp.authority ? ` (${stamp.authority})` : ''}` +
        (trusted ? '' : ', não confirmado'));
  }
  const when = shownTime(signature.claimed_time);
  if (when) parts.push(`Data declarada pelo signatário: ${when}`);
  return parts;
}

function detailsLine(signature) {
  const parts = [];
  if ('page' in signature) {
    parts.push(Number.isInteger(signature.page) ? `Carimbo na página ${signature.page + 1}` : 'Sem carimbo visível');
  }
  parts.push(...timeParts(signature));
  if (!isTimestamp(signature)) {
    parts.push(`Alterações depois: ${CHANGES[signature.changes_after] || signature.changes_after}`);
    parts.push(`Confiança: ${TRUST[signature.trust] || signature.trust}`);
  }
  const certification = signature.certification;
  if (certification) {
    parts.push(certification.level === 1 ? 'Certificação: não permite alterações' :
        `Certificação: permite ${certification.level === 2 ? 'preencher formulários e assinar' :
            'preencher formulários, assinar e anotar'}`);
  }
  return parts.join(' · ');
}

// What the signed bytes leave out, in words, or ''.
function coverageLine(signature) {
  if (signature.covers_whole_file !== false) return '';
  if (signature.revision && signature.revisions && signature.revision < signature.revisions) {
    return `Cobre o documento como estava na versão ${signature.revision} de ${signature.revisions}; o que foi ` +
        'acrescentado depois não faz parte do que ela assinou.';
  }
  return 'Esta assinatura não cobre o arquivo inteiro: uma parte dele ficou fora do que foi assinado.';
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
  const changed = signatures.filter((s) => s.verdict !== 'invalid' && changedContent(s));
  if (changed.length) {
    const kinds = [...new Set(changed.map((s) => CHANGES[s.changes_after] || s.changes_after))].join('; ');
    warnings.push(`Atenção: este documento foi alterado depois de assinado (${kinds}). O que se vê agora não é ` +
        'exatamente o que foi assinado.');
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

function paragraph(className, text) {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

// Fills `box` (the panel, with its .signatures-title, .signatures-warnings
// and .signature-list) from a report {signatures, signatures_total}. An
// empty report hides the panel unless `showEmpty`. title(words) makes the
// title from countWords. ownLast: the last entry is the signature just made.
// onShowSigned(signature), when given, adds "Ver versão assinada" to the
// entries of signatures that later changes followed.
export function renderSignatures(box, report, {title, beforeSigning = false, showEmpty = false, ownLast = false,
                                               onShowSigned = null}) {
  const signatures = (report && report.signatures) || [];
  box.hidden = signatures.length === 0 && !showEmpty;
  box.querySelector('.signatures-title').textContent = signatures.length === 0 ?
      'Este PDF não tem assinaturas.' : title(countWords(signatures));
  const warnings = box.querySelector('.signatures-warnings');
  warnings.replaceChildren(...warningsFor(signatures, beforeSigning).map((t) => paragraph('signature-warning', t)));
  const total = report && report.signatures_total;
  if (total && total > signatures.length) {
    warnings.append(paragraph('hint', `Mostrando ${signatures.length} de ${total} assinaturas.`));
  }
  const ordinals = new Map();
  let n = 0;
  for (const s of signatures) if (!isTimestamp(s) && !isCopy(s)) ordinals.set(s, ++n);
  const byField = new Map(signatures.map((s) => [s.field, s]));
  box.querySelector('.signature-list').replaceChildren(...signatures.map((signature, index) => {
    const own = ownLast && index === signatures.length - 1;
    const words = verdictWords(signature, own);
    const item = document.createElement('li');
    item.className = 'signature';
    item.dataset.verdict = signature.verdict;
    item.dataset.tone = words.tone;
    const heading = document.createElement('p');
    heading.className = 'signature-heading';
    const name = document.createElement('strong');
    name.className = 'signature-number';
    const original = isCopy(signature) && byField.get(signature.copy_of);
    name.textContent = isTimestamp(signature) ? 'Carimbo do tempo do documento' :
        isCopy(signature) ? `Cópia da ${original && ordinals.has(original) ? `${ordinals.get(original)}ª ` : ''}` +
            'assinatura' : `${ordinals.get(signature)}ª assinatura`;
    const verdict = document.createElement('span');
    verdict.className = 'verdict';
    verdict.textContent = words.label;
    heading.append(name, ' · ', verdict);
    item.append(heading, paragraph('signature-summary', words.text));
    if (isCopy(signature)) {
      item.append(paragraph('hint', `Os mesmos bytes da assinatura do campo “${signature.copy_of}”: não é ` +
          'outra assinatura.'));
    }
    if (!isTimestamp(signature)) item.append(paragraph('signature-signer', signerLine(signature)));
    item.append(paragraph('signature-details', detailsLine(signature)));
    const coverage = coverageLine(signature);
    if (coverage) item.append(paragraph('signature-coverage', coverage));
    if (onShowSigned && signature.revision && signature.revisions && signature.revision < signature.revisions) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'show-signed';
      button.textContent = 'Ver versão assinada';
      button.addEventListener('click', () => onShowSigned(signature, name.textContent));
      item.append(button);
    }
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
