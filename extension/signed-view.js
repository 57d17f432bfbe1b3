// "Ver versão assinada": the pages as a signature's revision left them,
// beside the pages as they are now, every page marked when its drawing
// differs. The host draws a revision from the bytes up to its end (a
// complete PDF, "revision" of pdf_info and pdf_render), and draws the same
// page into the same image bytes, so two drawings are compared by them.

import {requestAbout} from './document.js';
import {explainFailure} from './texts.js';

const $ = (id) => document.getElementById(id);

export class SignedView {
  constructor(host) {
    this.host = host;
    this.token = null;
    $('signed-view-close').addEventListener('click', () => this.close());
  }

  close() {
    this.token = null;
    $('signed-view').hidden = true;
  }

  render(doc, revision, page, token) {
    const message = {operation: 'pdf_render', page};
    if (revision) message.revision = revision;
    return requestAbout(this.host, doc.handle, message, {superseded: () => this.token !== token})
        .then((answer) => answer.image_base64);
  }

  // doc: the page's ready document; signature: its record; label: "1ª assinatura".
  async open(doc, signature, label) {
    const token = {};
    this.token = token;
    this.doc = doc;
    this.revision = signature.revision;
    this.differs = new Map();
    $('signed-view').hidden = false;
    $('signed-view-title').textContent = `Versão assinada pela ${label} (versão ${signature.revision} de ` +
        `${signature.revisions}) e versão atual`;
    $('signed-view-status').textContent = 'Comparando as páginas…';
    $('signed-view-pages').replaceChildren();
    $('signed-view').scrollIntoView({block: 'start'});
    $('signed-view').focus({preventScroll: true});
    let before;
    try {
      before = await requestAbout(this.host, doc.handle, {operation: 'pdf_info', revision: signature.revision});
    } catch (e) {
      if (this.token === token) {
        $('signed-view-status').textContent = `A versão assinada não pôde ser aberta. ${explainFailure(e).text}`;
      }
      return;
    }
    if (this.token !== token) return;
    this.before = (before.pages || []).length;
    this.after = doc.pages.length;
    this.count = Math.max(this.before, this.after);
    const buttons = [];
    for (let i = 0; i < this.count; i++) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = String(i + 1);
      button.setAttribute('aria-label', `Página ${i + 1}`);
      button.addEventListener('click', () => this.showPair(i, token));
      buttons.push(button);
    }
    $('signed-view-pages').replaceChildren(...buttons);
    await this.showPair(0, token);
    for (let i = 0; i < this.count && this.token === token; i++) {
      if (!this.differs.has(i)) await this.compare(i, token).catch(() => {});
      this.renderStatus(i + 1);
    }
  }

  async compare(i, token) {
    const [a, b] = await Promise.all([
      i < this.before ? this.render(this.doc, this.revision, i, token) : null,
      i < this.after ? this.render(this.doc, 0, i, token) : null]);
    if (this.token !== token) return [a, b];
    this.differs.set(i, a !== b);
    return [a, b];
  }

  async showPair(i, token) {
    if (this.token !== token) return;
    this.page = i;
    for (const [n, button] of [...$('signed-view-pages').children].entries()) {
      button.setAttribute('aria-current', String(n === i));
    }
    let images;
    try {
      images = await this.compare(i, token);
    } catch (e) {
      if (this.token === token && e.kind !== 'superseded') {
        $('signed-view-status').textContent = `A página não pôde ser desenhada. ${explainFailure(e).text}`;
      }
      return;
    }
    if (this.token !== token || this.page !== i) return;
    const show = (id, data) => {
      $(id).hidden = !data;
      $(`${id}-missing`).hidden = !!data;
      if (data) $(id).src = `data:image/jpeg;base64,${data}`;
    };
    show('signed-view-before', images[0]);
    show('signed-view-after', images[1]);
    $('signed-view-before').alt = `Página ${i + 1} como foi assinada`;
    $('signed-view-after').alt = `Página ${i + 1} como está agora`;
    document.querySelector('.signed-view-pair').classList.toggle('differs', this.differs.get(i) === true);
    this.renderStatus();
  }

  renderStatus(done = this.differs.size) {
    const changed = [...this.differs].filter(([, d]) => d).map(([i]) => i);
    for (const [n, button] of [...$('signed-view-pages').children].entries()) {
      const differs = this.differs.get(n) === true;
      button.classList.toggle('differs', differs);
      button.setAttribute('aria-label', `Página ${n + 1}${differs ? ', desenho diferente' : ''}`);
    }
    const list = changed.map((i) => i + 1).join(', ');
    let text;
    if (this.differs.size < this.count) {
      text = `Comparando as páginas… ${done} de ${this.count}.` + (list ? ` Até agora mudou o desenho de: ${list}.` : '');
    } else if (!changed.length) {
      text = 'Nenhuma página mudou de desenho desde esta assinatura.';
    } else {
      text = `${changed.length === 1 ? 'A página' : 'As páginas'} ${list} ${changed.length === 1 ? 'mudou' : 'mudaram'} ` +
          'de desenho desde esta assinatura (o carimbo de uma assinatura posterior também muda o desenho da ' +
          'página onde fica).';
    }
    const pair = this.differs.has(this.page) ?
        ` Página ${this.page + 1}: ${this.differs.get(this.page) ? 'desenho diferente' : 'igual'}.` : '';
    $('signed-view-status').textContent = text + pair;
  }
}
