// The "Carimbo do tempo" setting of step 3: off unless the person turns it
// on; on, every signature asks the authority at the typed address for a
// time-stamp. Whether it is on, the address and the user are remembered in
// the page's own storage, like the signature's format; the password never
// is: it lives in its field for this visit only.

const STORAGE_KEY = 'tavrin.timestamp';

const $ = (id) => document.getElementById(id);

function remembered() {
  try {
    const value = JSON.parse(localStorage.getItem(STORAGE_KEY) || '{}');
    return {on: value.on === true, url: typeof value.url === 'string' ? value.url : '',
            user: typeof value.user === 'string' ? value.user : ''};
  } catch (e) {
    return {on: false, url: '', user: ''};  // storage refused or unreadable: off
  }
}

function remember() {
  try {
    // Only these three members: the password is not among them.
    localStorage.setItem(STORAGE_KEY, JSON.stringify({on: timestampOn(), url: $('timestamp-url').value.trim(),
                                                      user: $('timestamp-user').value}));
  } catch (e) {
    // Not remembered: the setting still holds for this visit.
  }
}

export function timestampOn() {
  return $('timestamp-on').checked;
}

// Why the typed address cannot be used, or '' (also when the setting is off).
export function timestampProblem() {
  if (!timestampOn()) return '';
  const typed = $('timestamp-url').value.trim();
  if (!typed) return 'Digite o endereço da autoridade de carimbo do tempo.';
  let url;
  try {
    url = new URL(typed);
  } catch (e) {
    url = null;
  }
  if (!url || !/^https?:$/.test(url.protocol) || !/^https?:\/\//i.test(typed)) {
    return 'O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://.';
  }
  if (!url.hostname) return 'O endereço da autoridade de carimbo do tempo não é válido.';
  if (url.username || url.password) {
    return 'Ponha o usuário e a senha da autoridade nos campos abaixo do endereço, não no endereço.';
  }
  return '';
}

// The request's "timestamp" member, or null when the setting is off.
export function timestampRequest() {
  if (!timestampOn()) return null;
  const member = {url: $('timestamp-url').value.trim()};
  const user = $('timestamp-user').value;
  const password = $('timestamp-password').value;
  if (user) member.username = user;
  if (password) member.password = password;
  return member;
}

// A failure of the authority, in the host's words (they name its host),
// beside the setting; null clears it.
export function showTimestampFailure(failure) {
  $('timestamp-failure-text').textContent = failure ? failure.text : '';
  $('timestamp-failure').hidden = !failure;
  return $('timestamp-url');
}

function render() {
  const on = timestampOn();
  $('timestamp-fields').hidden = !on;
  const problem = timestampProblem();
  // Said only once something was typed: an empty field is said by the hint.
  const shown = $('timestamp-url').value.trim() ? problem : '';
  $('timestamp-url-problem').textContent = shown;
  $('timestamp-url-problem').hidden = !shown;
  if (shown) $('timestamp-url').setAttribute('aria-invalid', 'true');
  else $('timestamp-url').removeAttribute('aria-invalid');
}

// onChange() hears of every change to the setting; the format choice
// follows it through onToggle(on).
export function setUpTimestamp(onChange, onToggle) {
  const saved = remembered();
  $('timestamp-on').checked = saved.on;
  $('timestamp-url').value = saved.url;
  $('timestamp-user').value = saved.user;
  $('timestamp-password').value = '';
  render();
  onToggle(saved.on);
  $('timestamp-on').addEventListener('change', () => {
    remember();
    showTimestampFailure(null);
    render();
    onToggle(timestampOn());
    onChange();
  });
  for (const id of ['timestamp-url', 'timestamp-user']) {
    $(id).addEventListener('input', () => {
      remember();
      showTimestampFailure(null);
      render();
      onChange();
    });
  }
  $('timestamp-password').addEventListener('input', () => {
    showTimestampFailure(null);
    onChange();
  });
}
