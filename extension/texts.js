// Plain Portuguese for what the host and the browser answer. The host's own
// texts are part of its interface and stay as they are: where one is too
// technical for a person, the page shows a plain sentence first and keeps
// the original under "Detalhes".

// Each rule: a pattern over the host's text, the plain sentence (or null to
// show the host's text as it is) and the field the failure belongs to.
const HOST_RULES = [
  [/^Senha do PFX incorreta/, null, 'pfx-password'],
  [/^A senha do PFX contém/, null, 'pfx-password'],
  [/^Não foi possível abrir o arquivo PFX\/P12/, 'Este arquivo não é um certificado PFX/P12 válido.', 'pfx-file'],
  [/^Não foi possível interpretar o certificado do PFX/, 'O certificado deste arquivo PFX/P12 não pôde ser lido.',
    'pfx-file'],
  [/^O arquivo PFX\/P12 (não contém|chegou corrompido)/, null, 'pfx-file'],
  [/^Arquivo PFX\/P12 acima de 5 MB/, 'O arquivo PFX/P12 passa do limite de 5 MB.', 'pfx-file'],
  [/^o arquivo não é um PDF válido/, 'Este arquivo não é um PDF.', 'pdf'],
  [/^este PDF é protegido por senha/, 'Este PDF é protegido por senha ou criptografia e não pode ser assinado ' +
    'por aqui. Remova a proteção e tente de novo.', 'pdf'],
  [/^a estrutura interna deste PDF está danificada/, 'Este PDF está danificado. Salve-o novamente (por exemplo, ' +
    'com Imprimir → Salvar como PDF) e tente outra vez.', 'pdf'],
  [/^PDF grande demais/, 'Este PDF é grande demais para ser assinado por aqui (o limite é 64 MB).', 'pdf'],
  [/^PDF (com|vazio)|^O PDF chegou corrompido/, 'Não foi possível ler este PDF.', 'pdf'],
  [/^O certificado selecionado não está mais/, null, 'cert'],
  [/^Não foi possível abrir o repositório de certificados/, 'Não foi possível abrir o repositório de certificados.',
    'cert'],
  [/^Não foi possível interpretar o certificado/, 'Este certificado não pôde ser lido.', 'cert'],
  [/^Este certificado não tem chave privada/, null, 'cert'],
  [/^Este certificado não atende à política de assinatura|^A política de assinatura .* só vale/, null, 'profile'],
  // The authority's failures name its host: shown as they are, beside the setting.
  [/^(A autoridade|O endereço da autoridade) de carimbo do tempo/, null, 'timestamp'],
  [/^Não foi possível salvar o PDF assinado: há arquivos demais/, null, 'sign'],
  [/^Não foi possível salvar o PDF assinado/, 'Não foi possível salvar o PDF assinado na pasta Downloads.', 'sign'],
  [/^Falha interna do Host/, 'O Tavrin Sign Host encontrou um erro inesperado. Tente de novo.', 'sign'],
  [/^Operação desconhecida/, 'Esta versão do Tavrin Sign Host é antiga demais para esta extensão. Atualize-o.',
    'sign'],
];

// Windows and PKCS#11 codes, "(0x8010000C)", mean nothing to a person.
const ERROR_CODE = /\s*\(0x[0-9A-Fa-f]{8}\)/g;

// {text, detail, field} for a failed request: text for the person, detail
// the original (empty when text is it), field where it belongs ('pdf',
// 'pfx-file', 'pfx-password', 'cert', 'profile', 'timestamp', 'sign', or null when the rules do not
// say).
export function explainFailure(error) {
  const original = error && error.message ? error.message : String(error);
  if (error && error.kind === 'exited') {
    return {text: 'O Tavrin Sign Host foi encerrado antes de responder. Tente de novo.',
            detail: original, field: null};
  }
  if (error && error.kind === 'missing') {
    return {text: 'O Tavrin Sign Host não foi encontrado neste computador.', detail: original, field: null};
  }
  if (!error || error.kind !== 'host') {
    return {text: 'Algo deu errado nesta página. Tente de novo.', detail: original, field: null};
  }
  for (const [pattern, plain, field] of HOST_RULES) {
    if (pattern.test(original)) return {text: plain || original, detail: plain ? original : '', field};
  }
  const plain = original.replace(ERROR_CODE, '');
  return {text: plain, detail: plain === original ? '' : original, field: null};
}

// The host's store labels as people know them.
export function storeLabel(store) {
  return {
    CurrentUser: 'Certificados deste usuário',
    LocalMachine: 'Certificados deste computador (tokens e cartões)',
  }[store] || store;
}

// A store the system has not made yet (no certificate was ever installed):
// its error is a path and "No such file or directory", which means nothing
// to a person.
export function isMissingStore(text) {
  return /No such file or directory|ENOENT|não existe|não foi encontrad|não encontrad/i.test(text || '');
}

// Sizes in MB (of 1,048,576 bytes, as file managers count them).
export function formatSize(bytes) {
  const mb = bytes / 1024 / 1024;
  if (mb >= 0.1) return `${mb.toFixed(1).replace('.', ',').replace(/,0$/, '')} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} bytes`;
}

// "123.456.789-01" for a CPF, "12.345.678/0001-90" for a CNPJ.
export function formatTaxId(digits) {
  if (/^\d{11}$/.test(digits)) return `CPF ${digits.replace(/^(\d{3})(\d{3})(\d{3})(\d{2})$/, '$1.$2.$3-$4')}`;
  if (/^\d{14}$/.test(digits)) {
    return `CNPJ ${digits.replace(/^(\d{2})(\d{3})(\d{3})(\d{4})(\d{2})$/, '$1.$2.$3/$4-$5')}`;
  }
  return '';
}

// The CPF or CNPJ that ICP-Brasil common names end with, after ":".
export function taxIdOf(subject) {
  const match = /:(\d{11,})$/.exec(subject || '');
  return match ? formatTaxId(match[1]) : '';
}
