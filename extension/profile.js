// The signature's format, chosen in step 3: the default form every PDF
// reader knows, PAdES, or the ICP-Brasil AD-RB or AD-RT policy (AD-RT only
// while the "Carimbo do tempo" setting is on: it needs a time-stamp). The person's choice
// is remembered in the page's own storage; what is sent is the host's
// "signature_profile" ('' for the default form, which sends nothing).
//
// AD-RB admits only signatures made inside the policy's period (versions
// 1.0 and then 1.3 together), with RSA keys of 2048 bits or more or the
// elliptic curves of version 1.3. The certificate list says nothing of the key,
// so the page judges the date only; a key the policy refuses is refused by
// the host, in its own words, before any password or PIN is asked.

const STORAGE_KEY = 'tavrin.signatureProfile';
export const AD_RB = 'icp-ad-rb';
export const AD_RT = 'icp-ad-rt';
const KNOWN = ['', 'pades-b', AD_RB, AD_RT];
let withTimestamp = false;  // the "Carimbo do tempo" setting is on

// The policy's signing period, from the start of AD-RB v1.0 to the end of
// v1.3, whole UTC days.
const AD_RB_FROM = Date.UTC(2015, 7, 25);
const AD_RB_UNTIL = Date.UTC(2037, 9, 23);  // the end of 22 October 2037

const $ = (id) => document.getElementById(id);
const radios = () => [...document.querySelectorAll('input[name="profile"]')];

// Why the AD-RB format cannot be used for a signature made at `now`, or ''.
export function adRbProblem(now = new Date()) {
  const t = now.getTime();
  if (t < AD_RB_FROM || t >= AD_RB_UNTIL) {
    return 'Indisponível: a política AD-RB só vale para assinaturas feitas de 25/08/2015 a 22/10/2037.';
  }
  return '';
}

function remembered() {
  try {
    const value = localStorage.getItem(STORAGE_KEY) || '';
    return KNOWN.includes(value) ? value : '';
  } catch (e) {
    return '';  // storage refused: the default form
  }
}

function remember(value) {
  try {
    localStorage.setItem(STORAGE_KEY, value);
  } catch (e) {
    // Not remembered: the choice still holds for this visit.
  }
}

// The format the page would sign in now: '', 'pades-b', 'icp-ad-rb' or 'icp-ad-rt'.
export function chosenProfile() {
  const checked = radios().find((r) => r.checked);
  return checked && !checked.disabled ? checked.value : '';
}

// Brings the choice in line with today: AD-RB disabled with its reason when
// it cannot be met, the remembered choice checked when it can.
export function renderProfiles(now = new Date()) {
  const problem = adRbProblem(now);
  const adRb = radios().find((r) => r.value === AD_RB);
  adRb.disabled = !!problem;
  $('profile-ad-rb-problem').textContent = problem;
  $('profile-ad-rb-problem').hidden = !problem;
  const adRt = radios().find((r) => r.value === AD_RT);
  adRt.disabled = !withTimestamp;
  adRt.closest('label').hidden = !withTimestamp;
  const wanted = remembered();
  const usable = radios().find((r) => r.value === wanted && !r.disabled) || radios().find((r) => r.value === '');
  for (const r of radios()) r.checked = r === usable;
}

// AD-RT is offered only while the time-stamp setting is on; turned off, a
// remembered AD-RT gives way to the default form until it is on again.
export function setTimestampAvailable(on) {
  withTimestamp = on;
  renderProfiles();
}

// onChange() hears of every choice the person makes.
export function setUpProfiles(onChange) {
  for (const r of radios()) {
    r.addEventListener('change', () => {
      if (!r.checked) return;
      remember(r.value);
      clearProfileRefusal();
      onChange();
    });
  }
  renderProfiles();
}

// A key the chosen format refuses, said beside the choice in plain words:
// the host's sentence names the rule ("ela exige chave RSA…"); its whole
// text goes under "Detalhes".
export function showProfileRefusal(original) {
  const rule = /: (ela exige [^.]*\.)/.exec(original);
  const name = chosenProfile() === AD_RT ? 'AD-RT' : 'AD-RB';
  $('profile-refused-text').textContent = (rule ? `O formato ${name} não aceita este certificado: ${rule[1]}` :
      `O formato ${name} não pode ser usado com este certificado agora.`) +
      ' Assine no formato recomendado, que vale do mesmo jeito.';
  $('profile-refused-detail').textContent = original;
  $('profile-refused').hidden = false;
  return $('profile-use-default');
}

export function clearProfileRefusal() {
  $('profile-refused').hidden = true;
}

// onDefault(): the person chose the default form from the refusal.
export function setUpProfileRefusal(onDefault) {
  $('profile-use-default').addEventListener('click', () => {
    const standard = radios().find((r) => r.value === '');
    standard.checked = true;
    remember('');
    clearProfileRefusal();
    onDefault();
  });
}
