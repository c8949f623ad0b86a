// One way for the page to reach the program, whichever host shows it: the
// WebView2 host of the Windows build (window.chrome.webview) or the loopback
// window shell of this build. Both give:
//   call(name, args)     -> a promise of the method's result; args is one
//                           object of named fields ({} when none); rejects
//                           with an Error carrying the method's error text
//   on(event, fn)        -> calls fn(data) for each event of that name
//                           ("hard-moment", "focus", "pause", "window"...);
//                           returns a function that stops it
//   window.minimise(), window.maximise(), window.close(), window.show(),
//   window.edges(on)     -> whether dragging an edge resizes the window;
//                           each a promise settled once the host took it
//   window.maximised()   -> a promise of whether the window is maximised
//                           (false when the host cannot say)
// The loopback shell opens the page with a one-time launch code in the
// address's fragment; the page trades it for the per-run token at once
// (POST /api/launch, an answer only this origin can read), takes it out of
// the address bar, keeps the token in this tab's session storage (so a
// reload still works) and sends it with every request. An address that
// carries the token itself (a test's harness) is taken the same way.
// Calls made during the trade go together as one request (POST /api/calls,
// an array of {method, args}); the shell streams back a line
// {"i": index, "result"|"error": ...} for each as soon as it is done. A
// bridge made with {rideLaunch: true} sends the calls made in the same turn
// as it was made beside the launch code instead (as "calls" in the trade's
// body, when they fit its limit): the shell runs them once the code is good
// and answers the token's line first, so the first reads skip a round trip.

const TOKEN_KEY = 'brisel.token';
// What a call meets when the program does not let this page in: the
// address's one-time code was used already or never given (or the program
// has started again since this tab was let in).
export const NOT_LET_IN = {
  title: 'This address was used already',
  text: 'Each address Brisel gives opens its window once, and this page’s was used already or holds no code. '
    + 'For a new one, run brisel again, or choose “Open Brisel” from Brisel’s icon in the notification area.',
};
// The error of a call the program refused for want of a good token.
const refused = (res) => new Error(res.status === 403 ? NOT_LET_IN.text : `the program answered ${res.status}`);
// The most calls the shell takes in one batch.
const BATCH_LIMIT = 64;
// The most bytes the shell takes in a launch code's trade.
const LAUNCH_LIMIT = 1024;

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
  // A message that expects an answer carries an id the answer gives back.
  const ask = (message) => {
    const id = next++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      webview.postMessage({ id, ...message });
    });
  };
  return {
    call: (method, args = {}) => ask({ method, args }),
    on: events.on,
    windowOp(op) { webview.postMessage({ window: op }); return Promise.resolve(); },
    windowState: () => ask({ window: 'state' }),
  };
}

// Keeps a token the program answered for this tab; answers whether it was one.
function keep(win, token) {
  if (!/^[0-9a-f]{32}$/.test(token)) return false;
  win.sessionStorage.setItem(TOKEN_KEY, token);
  return true;
}

const launchBody = (code, riding) => JSON.stringify(riding.length
  ? { code, calls: riding.map(({ method, args }) => ({ method, args })) } : { code });

// Trades the launch code, with `riding` calls beside it when they fit;
// with them, tokenKnown(token) is called as soon as the token's line is in.
// Answers the riding calls the trade did not carry or settle:
// all of them when it was refused, so they go with the stored token.
async function trade(win, code, riding, tokenKnown) {
  const fits = riding.length <= BATCH_LIMIT
    && new TextEncoder().encode(launchBody(code, riding)).length <= LAUNCH_LIMIT;
  const left = fits ? [] : riding;
  if (!fits) riding = [];
  const waiting = new Set(riding.keys());
  let traded = false;
  try {
    const res = await win.fetch('/api/launch', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: launchBody(code, riding),
      cache: 'no-store',
    });
    if (res.ok && riding.length && res.body) {
      await readLines(res, (m) => {
        if (!traded) {
          traded = keep(win, m.token);
          if (traded) tokenKnown(m.token);
          return;
        }
        settleFrom(riding, waiting, m);
      });
    } else if (res.ok && !riding.length) {
      traded = keep(win, (await res.json() || {}).token);
    }
    if (traded && waiting.size) throw new Error(`the program answered ${res.status}`);
  } catch (e) {
    // Refused or lost before the token came: the stored token, if any,
    // stays, and calls without one are refused. Lost after it: the calls
    // still waiting fail as a batch's would.
    if (traded) for (const i of waiting) riding[i].reject(e);
  }
  return traded ? left : left.concat(riding);
}

// The token when the address or this tab's session storage holds it; for
// a launch code to trade, {code}.
function takeToken(win) {
  const hash = win.location.hash || '';
  const code = /(?:^#|&)launch=([0-9a-f]{32})(?:&|$)/.exec(hash);
  const token = /(?:^#|&)token=([0-9a-f]{32})(?:&|$)/.exec(hash);
  if (code || token) win.history.replaceState(null, '', win.location.pathname + win.location.search);
  if (code) return { code: code[1] };
  if (token) win.sessionStorage.setItem(TOKEN_KEY, token[1]);
  return win.sessionStorage.getItem(TOKEN_KEY) || '';
}

// One call's answer as the program wrote it: its result, or its error thrown.
function settle(answer) {
  if (typeof answer.error === 'string') throw new Error(answer.error);
  return answer.result === undefined ? null : answer.result;
}

// Settles the call a batch's line m answers, if it is one still waiting.
function settleFrom(calls, waiting, m) {
  if (!waiting.delete(m.i)) return;
  try { calls[m.i].resolve(settle(m)); } catch (e) { calls[m.i].reject(e); }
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

function loopbackBackend(win, rideLaunch) {
  const taken = takeToken(win);
  // Calls made while the launch code is still being traded wait here and
  // then go together as one request, so the page's first reads need not
  // queue for the browser's few connections to this host.
  let gathered = typeof taken === 'string' ? null : [];
  const tokenReady = gathered ? new Promise((tokenKnown) => {
    const go = async () => {
      const left = await trade(win, taken.code, rideLaunch ? gathered.splice(0) : [], tokenKnown);
      // Known already when the calls rode and were carried; else the stored one.
      if (left.length) gathered.unshift(...left);
      tokenKnown(win.sessionStorage.getItem(TOKEN_KEY) || '');
    };
    // Riding calls are those made in this turn, so the trade sets out once it ends.
    if (rideLaunch) queueMicrotask(go); else go();
  }) : Promise.resolve(taken);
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
    if (res.status === 403) throw refused(res);
    try { answer = await res.json(); } catch (e) { throw refused(res); }
    return settle(answer);
  }

  // Sends the gathered calls as one request; each is settled from its own
  // line as it arrives, and what the batch as a whole meets (a refusal, a
  // lost connection) settles every call still waiting as one call would be.
  async function sendGathered(calls) {
    const waiting = new Set(calls.keys());
    try {
      const res = await post('/api/calls', calls.map(({ method, args }) => ({ method, args })));
      if (!res.ok || !res.body) throw refused(res);
      await readLines(res, (m) => settleFrom(calls, waiting, m));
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
    // Settled once the shell has done it, so a state asked next sees it.
    windowOp: (op) => post('/api/window', { op }).then(() => {}, () => {}),
    windowState: async () => (await post('/api/window', { op: 'state' })).json(),
  };
}

// The bridge for a window object (the page's own unless a test gives one).
export function createBridge(win = globalThis, { rideLaunch = false } = {}) {
  const webview = win.chrome && win.chrome.webview;
  const backend = webview ? webviewBackend(webview) : loopbackBackend(win, rideLaunch);
  return {
    host: webview ? 'webview' : 'loopback',
    call: backend.call,
    on: backend.on,
    window: {
      minimise: () => backend.windowOp('minimise'),
      maximise: () => backend.windowOp('maximise'),
      close: () => backend.windowOp('close'),
      show: () => backend.windowOp('show'),
      edges: (on) => backend.windowOp(on ? 'edges-on' : 'edges-off'),
      maximised: () => backend.windowState().then((st) => !!(st && st.maximised), () => false),
    },
  };
}
