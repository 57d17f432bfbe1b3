// The toolbar button asks whether a signing page is open (background.js):
// each page answers with its own tab, which the button then brings forward.
// Asking the page needs no permission, where reading tabs' addresses would.
export function answerTabQueries(api) {
  api.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (!message || message.kind !== 'find-signing-page') return false;
    api.tabs.getCurrent().then((tab) => sendResponse(tab ? {id: tab.id, windowId: tab.windowId} : null),
                               () => sendResponse(null));
    return true;
  });
}
