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
