// The page's one connection to the native-messaging host. The host answers
// its requests strictly in order, one at a time, so requests wait in a queue
// and each is sent only when the one before it was answered. When the host
// exits (or was never found) the waiting request fails with a HostError and
// the next request opens a new connection.

const HOST_NAME = 'br.com.tavrin.signhost';

export class HostError extends Error {
  // kind: 'missing' (host not installed or not registered for this
  // extension), 'exited' (the connection ended before the answer) or
  // 'host' (the host answered "ok": false; message is its text).
  // For 'missing' and 'exited', message is the browser's own text.
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

// Browser texts that mean the host could not be started at all.
const MISSING_PATTERNS = [
  /native messaging host not found/i,       // Chromium: no manifest
  /access to the specified native messaging host is forbidden/i, // Chromium: ID not allowed
  /no such native application/i,             // Firefox: no manifest
  /failed to start native messaging host/i,  // Chromium: binary missing
  /not allowed/i,
];

function isMissingHostText(text) {
  return MISSING_PATTERNS.some((p) => p.test(text || ''));
}

export class HostConnection {
  // onStatus(status, detail) hears of every change the page should show:
  // 'connected' (an answer came), 'disconnected' (the host process ended;
  // the next request starts it again) and 'missing'.
  constructor(runtime, onStatus = () => {}, name = HOST_NAME) {
    this.runtime = runtime;
    this.onStatus = onStatus;
    this.name = name;
    this.port = null;
    this.queue = [];      // {message, resolve, reject}, the first one in flight
    this.inFlight = false;
  }

  // superseded(): asked just before the message would be sent; true drops
  // it unsent (a page the person already flipped past costs nothing).
  request(message, {superseded = null} = {}) {
    return new Promise((resolve, reject) => {
      this.queue.push({message, resolve, reject, superseded});
      this.pump();
    });
  }

  pump() {
    while (!this.inFlight && this.queue.length && this.queue[0].superseded && this.queue[0].superseded()) {
      this.queue.shift().reject(new HostError('superseded', 'pedido substituído por outro mais recente'));
    }
    if (this.inFlight || this.queue.length === 0) return;
    this.inFlight = true;
    try {
      this.open().postMessage(this.queue[0].message);
    } catch (e) {
      this.port = null;
      this.fail(e && e.message ? e.message : String(e));
    }
  }

  open() {
    if (this.port) return this.port;
    const port = this.runtime.connectNative(this.name);
    port.onMessage.addListener((answer) => {
      if (port !== this.port || !this.inFlight) return;
      const {resolve, reject} = this.queue.shift();
      this.inFlight = false;
      this.onStatus('connected');
      if (answer && answer.ok === true) {
        resolve(answer);
      } else {
        const text = answer && typeof answer.error === 'string' ? answer.error : 'Resposta inválida do Tavrin Sign Host.';
        reject(new HostError('host', text));
      }
      this.pump();
    });
    port.onDisconnect.addListener((p) => {
      if (port !== this.port) return;
      // Chromium reports the reason in runtime.lastError, Firefox in port.error.
      const lastError = this.runtime.lastError;
      const reason = (p && p.error && p.error.message) || (lastError && lastError.message) || '';
      this.port = null;
      if (this.inFlight) {
        this.fail(reason);
      } else {
        this.onStatus(isMissingHostText(reason) ? 'missing' : 'disconnected', reason);
      }
    });
    this.port = port;
    return port;
  }

  fail(reason) {
    const {reject} = this.queue.shift();
    this.inFlight = false;
    const kind = isMissingHostText(reason) ? 'missing' : 'exited';
    this.onStatus(kind === 'missing' ? 'missing' : 'disconnected', reason);
    reject(new HostError(kind, reason));
    this.pump();
  }
}
