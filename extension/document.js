// The document the page would sign, and reading a chosen file into it.
//
// The page signs exactly one document at a time, and always names it:
//   {status: 'none'}                     nothing chosen (or the last choice refused)
//   {status: 'loading', name, size}      being read and opened; nothing can be signed
//   {status: 'ready', name, size, base64, pages}
//                                        opened by the host; pages as pdf_info lists them
// A new choice replaces the document at once, so a refused file never
// leaves the previous one quietly in place.

export const PDF_LIMIT = 64 * 1024 * 1024;  // the host refuses larger PDFs

export const NO_DOCUMENT = Object.freeze({status: 'none'});

// The file's bytes in base64, encoded once by the browser off the page's
// main thread. onProgress(fraction) hears of the reading. Returns
// {promise, cancel}.
export function readAsBase64(file, onProgress) {
  const reader = new FileReader();
  const promise = new Promise((resolve, reject) => {
    reader.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
    };
    reader.onload = () => {
      const url = reader.result;
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error || new Error('leitura falhou'));
    reader.onabort = () => reject(new DOMException('cancelada', 'AbortError'));
  });
  reader.readAsDataURL(file);
  return {promise, cancel: () => reader.readyState === FileReader.LOADING && reader.abort()};
}

// Why a chosen file cannot even be read, or ''.
export function refuseBeforeReading(file, formatSize) {
  if (file.size > PDF_LIMIT) {
    return `Este arquivo tem ${formatSize(file.size)}; o limite é 64 MB. Escolha um arquivo menor.`;
  }
  if (file.size === 0) return 'Este arquivo está vazio.';
  return '';
}

// ---------------------------------------------------------------- sent once, then named

// A chosen file as the host holds it: sent once ("document_open") and named
// by its id afterwards, so a large file does not travel again for every page
// drawn and for signing. A host without document_open (an older one) is
// sent the bytes with each request instead. A host that forgot the id (it
// was started again, or keeps only its latest few documents) is sent the
// file again, by the page itself.
//   {file, name, size, id ('' while none), base64 (only for an older host)}
export function documentHandle(file) {
  return {file, name: file.name, size: file.size, id: '', base64: '', reopening: null};
}

const UNKNOWN_OPERATION = /^Operação desconhecida/;
// The host's sentence for an id it does not hold asks for the file again
// (asked only of a failed request that named the document by its id).
const SEND_AGAIN = /(envi|mand|abr)\w*[^.]*(de novo|novamente|outra vez)|não (está|esta) (mais )?aberto|esquecid|document_id/i;

export function isForgottenDocument(error) {
  return !!error && error.kind === 'host' && SEND_AGAIN.test(error.message) && !UNKNOWN_OPERATION.test(error.message);
}

// Sends the file's bytes to the host and keeps its id (or, for a host
// without ids, the bytes). Failures (a refused file) are thrown.
export async function sendDocument(host, handle, base64) {
  if (host.documentIds !== false) {
    try {
      const answer = await host.request({operation: 'document_open', pdf_base64: base64, pdf_name: handle.name});
      if (typeof answer.document_id === 'string' && answer.document_id) {
        host.documentIds = true;
        handle.id = answer.document_id;
        handle.base64 = '';
        return;
      }
    } catch (e) {
      if (!(e && e.kind === 'host' && UNKNOWN_OPERATION.test(e.message))) throw e;
    }
    host.documentIds = false;
  }
  handle.id = '';
  handle.base64 = base64;
}

// The request members that name the document.
export function documentMembers(handle) {
  return handle.id ? {document_id: handle.id} : {pdf_base64: handle.base64};
}

// A request about the document; a forgotten id is sent again once, and the
// request repeated. options: as for HostConnection.request.
export async function requestAbout(host, handle, message, options) {
  const send = () => host.request({...message, ...documentMembers(handle)}, options);
  try {
    return await send();
  } catch (e) {
    if (!handle.id || !isForgottenDocument(e)) throw e;
    const forgotten = handle.id;
    if (!handle.reopening) {
      handle.reopening = readAsBase64(handle.file, () => {}).promise
          .then((base64) => (handle.id === forgotten ? sendDocument(host, handle, base64) : null))
          .finally(() => { handle.reopening = null; });
    }
    await handle.reopening;
    return send();
  }
}

// Tells the host it may forget the document (an older host has nothing to
// forget); failures do not matter.
export function closeDocument(host, handle) {
  if (!handle || !handle.id) return;
  const id = handle.id;
  handle.id = '';
  host.request({operation: 'document_close', document_id: id}).catch(() => {});
}
