// One way for the page to reach the program, whichever host shows it: the
// WebView2 host of the Windows build (window.chrome.webview) or the loopback
// window shell of this build. Both give:
//   call(name, args)     -> a promise of the method's result; args is one
//                           object of named fields ({} when none); rejects
//                           with an Error carrying the method's error text
//   on(event, fn)        -> calls fn(data) for each event of that name
//                           ("hard-moment", "focus", "pause", "window"...);
//                           returns a function that stops it
//   window.minimise(), window.maximise(), window.close(), window.show()
// The loopback shell opens the page with a one-time launch code in the
// address's fragment; the page trades it for the per-run token at once
// (POST /api/launch, an answer only this origin can read), takes it out of
// the address bar, keeps the token in this tab's session storage (so a
// reload still works) and sends it with every request. An address that
// carries the token itself (a test's harness) is taken the same way.
// Calls made during the trade go together as one request (POST /api/calls,
// an array of {method, args}); the shell streams back a line
// {"i": index, "result"|"error": ...} for each as soon as it is done.

const TOKEN_KEY = 'brisel.token';
// The most calls the shell takes in one batch.
const BATCH_LIMIT = 64;

function handlers() {
  const byEvent = new Map();
  return {
    on(event, fn) {
      if (!byEvent.has(event)) byEvent.set(event, new Set());
      byEvent.get(event).add(fn);
      return () => byEvent.get(event).delete(fn);
    },
    emit(event, data) {
      for (const fn of byEvent.get(event) || []) {
        try { fn(data); } catch (e) { console.error(e); }
      }
    },
  };
}

function webviewBackend(webview) {
  const pending = new Map();
  const events = handlers();
  let next = 1;
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number' && pending.has(m.id)) {
      const { resolve, reject } = pending.get(m.id);
      pending.delete(m.id);
      if (typeof m.error === 'string') reject(new Error(m.error));
      else resolve(m.result === undefined ? null : m.result);
    } else if (typeof m.event === 'string') {
      events.emit(m.event, m.data);
    }
  });
  return {
    call(method, args = {}) {
      const id = next++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        webview.postMessage({ id, method, args });
      });
    },
    on: events.on,
    windowOp(op) { webview.postMessage({ window: op }); },
  };
}

async function trade(win, code) {
  try {
    const res = await win.fetch('/api/launch', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code }),
      cache: 'no-store',
    });
    const answer = res.ok ? await res.json() : null;
    if (answer && /^[0-9a-f]{32}$/.test(answer.token)) win.sessionStorage.setItem(TOKEN_KEY, answer.token);
  } catch (e) {
    // The stored token, if any, stays; calls without one are refused.
  }
  return win.sessionStorage.getItem(TOKEN_KEY) || '';
}

// The token: known at once when the address or this tab's session storage
// holds it, else a promise of it traded for the address's launch code.
function takeToken(win) {
  const hash = win.location.hash || '';
  const code = /(?:^#|&)launch=([0-9a-f]{32})(?:&|$)/.exec(hash);
  const token = /(?:^#|&)token=([0-9a-f]{32})(?:&|$)/.exec(hash);
  if (code || token) win.history.replaceState(null, '', win.location.pathname + win.location.search);
  if (code) return trade(win, code[1]);
  if (token) win.sessionStorage.setItem(TOKEN_KEY, token[1]);
  return win.sessionStorage.getItem(TOKEN_KEY) || '';
}

// One call's answer as the program wrote it: its result, or its error thrown.
function settle(answer) {
  if (typeof answer.error === 'string') throw new Error(answer.error);
  return answer.result === undefined ? null : answer.result;
}

// Reads a newline-delimited JSON body, handing each line to fn as it comes.
async function readLines(res, fn) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buf = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buf += decoder.decode(value, { stream: true });
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      if (line) fn(JSON.parse(line));
    }
  }
}

function loopbackBackend(win) {
  const taken = takeToken(win);
  const tokenReady = Promise.resolve(taken);
  // Calls made while the launch code is still being traded wait here and
  // then go together as one request, so the page's first reads need not
  // queue for the browser's few connections to this host.
  let gathered = typeof taken === 'string' ? null : [];
  const events = handlers();
  const post = async (path, body) => win.fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Brisel-Token': await tokenReady },
    body: JSON.stringify(body),
    cache: 'no-store',
  });

  async function listen() {
    for (;;) {
      try {
        const res = await post('/api/events', {});
        if (!res.ok || !res.body) throw new Error(`events: ${res.status}`);
        await readLines(res, (m) => events.emit(m.event, m.data));
      } catch (e) {
        // The program may be restarting; try again shortly.
      }
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
  listen();

  async function single(method, args) {
    const res = await post('/api/call', { method, args });
    let answer;
    try { answer = await res.json(); } catch (e) { throw new Error(`the program answered ${res.status}`); }
    return settle(answer);
  }

  // Sends the gathered calls as one request; each is settled from its own
  // line as it arrives, and what the batch as a whole meets (a refusal, a
  // lost connection) settles every call still waiting as one call would be.
  async function sendGathered(calls) {
    const waiting = new Set(calls.keys());
    try {
      const res = await post('/api/calls', calls.map(({ method, args }) => ({ method, args })));
      if (!res.ok || !res.body) throw new Error(`the program answered ${res.status}`);
      await readLines(res, (m) => {
        if (!waiting.delete(m.i)) return;
        try { calls[m.i].resolve(settle(m)); } catch (e) { calls[m.i].reject(e); }
      });
      if (waiting.size) throw new Error(`the program answered ${res.status}`);
    } catch (e) {
      for (const i of waiting) calls[i].reject(e);
    }
  }

  if (gathered) {
    tokenReady.then(() => {
      const calls = gathered;
      gathered = null;
      if (calls.length === 1) single(calls[0].method, calls[0].args).then(calls[0].resolve, calls[0].reject);
      else for (let i = 0; i < calls.length; i += BATCH_LIMIT) sendGathered(calls.slice(i, i + BATCH_LIMIT));
    });
  }

  return {
    call(method, args = {}) {
      if (!gathered) return single(method, args);
      return new Promise((resolve, reject) => gathered.push({ method, args, resolve, reject }));
    },
    on: events.on,
    windowOp(op) { post('/api/window', { op }); },
  };
}

// The bridge for a window object (the page's own unless a test gives one).
export function createBridge(win = globalThis) {
  const webview = win.chrome && win.chrome.webview;
  const backend = webview ? webviewBackend(webview) : loopbackBackend(win);
  return {
    host: webview ? 'webview' : 'loopback',
    call: backend.call,
    on: backend.on,
    window: {
      minimise: () => backend.windowOp('minimise'),
      maximise: () => backend.windowOp('maximise'),
      close: () => backend.windowOp('close'),
      show: () => backend.windowOp('show'),
    },
  };
}
