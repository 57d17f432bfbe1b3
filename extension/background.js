// The toolbar button opens the signing page in a tab of its own, or brings
// back the one already open. Without the "tabs" permission the browser
// hides the address of every tab, so the open page is found by asking it:
// each signing page answers with its own tab. Nothing else runs in the
// background: the host is only ever reached from the signing page, after
// the person acts.
const api = globalThis.browser ?? globalThis.chrome;

async function openSigningTab() {
  let tab = null;
  try {
    tab = await api.runtime.sendMessage({kind: 'find-signing-page'});
  } catch (e) {
    // No page answered: none is open.
  }
  if (tab && Number.isInteger(tab.id)) {
    try {
      await api.tabs.update(tab.id, {active: true});
      await api.windows.update(tab.windowId, {focused: true});
      return tab.id;
    } catch (e) {
      // The tab closed meanwhile: open a new one.
    }
  }
  const created = await api.tabs.create({url: api.runtime.getURL('sign.html')});
  return created.id;
}

api.action.onClicked.addListener(() => { openSigningTab(); });
