// Fetches a job from the test's server on 127.0.0.1, sends its messages to the
// native-messaging host as the signing extension does, and posts back every
// answer or failure in order. config.json (port of the server) is written
// into a copy of this folder by the test.

// One message through chrome.runtime.sendNativeMessage: a host process of its own.
async function sendOne(host, message) {
  try {
    return {answer: await chrome.runtime.sendNativeMessage(host, message)};
  } catch (e) {
    return {failure: String(e && e.message ? e.message : e)};
  }
}

// Several messages over one chrome.runtime.connectNative port, each sent
// after the answer to the one before; reports a disconnection by either side.
function session(host, messages) {
  return new Promise((resolve) => {
    const answers = [];
    let next = 0;
    const port = chrome.runtime.connectNative(host);
    port.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError;
      resolve({answers, disconnected: error ? error.message : 'disconnected'});
    });
    port.onMessage.addListener((answer) => {
      answers.push(answer);
      if (next < messages.length) {
        port.postMessage(messages[next++]);
      } else {
        port.disconnect();
        resolve({answers, disconnected: null});
      }
    });
    port.postMessage(messages[next++]);
  });
}

async function run() {
  const config = await (await fetch(chrome.runtime.getURL('config.json'))).json();
  const server = `http://127.0.0.1:${config.port}`;
  const results = [];
  try {
    const job = await (await fetch(`${server}/job`)).json();
    for (const step of job.steps) {
      results.push(step.via === 'port' ? await session(job.host, step.messages)
                                       : await sendOne(job.host, step.message));
    }
  } catch (e) {
    results.push({failure: `extension: ${e}`});
  }
  await fetch(`${server}/result`, {method: 'POST', body: JSON.stringify({id: chrome.runtime.id, results})});
}

run();
