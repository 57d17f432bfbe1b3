// The toolbar button opens the signing page in a tab of its own (or brings
// back the one already open). Nothing else runs in the background: the
// host is only ever reached from the signing page, after the person acts.
const api = globalThis.browser ?? globalThis.chrome;

api.action.onClicked.addListener(async () => {
  const url = api.runtime.getURL('sign.html');
  try {
    const [open] = await api.tabs.query({url});
    if (open) {
      await api.tabs.update(open.id, {active: true});
      await api.windows.update(open.windowId, {focused: true});
      return;
    }
  } catch (e) {
    // Without the "tabs" permission the query may see nothing: open a new tab.
  }
  await api.tabs.create({url});
});
