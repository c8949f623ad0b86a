// The bridge over the WebView2 host, against a fake chrome.webview: the same
// calls the loopback shell answers, routed by message ids.
import { describe, expect, it, vi } from 'vitest';
import { NOT_LET_IN, createBridge } from '../bridge.js';

// A host that answers each posted call from a table, as the Windows host
// answers from the bound record.
function fakeHost(table) {
  const target = new EventTarget();
  const posted = [];
  const webview = {
    addEventListener: (type, fn) => target.addEventListener(type, fn),
    postMessage(m) {
      posted.push(m);
      if (m.method === undefined) return;
      queueMicrotask(() => {
        const answer = m.method in table ? table[m.method](m.args) : { error: `there is no method ${m.method}` };
        const ev = new MessageEvent('message', { data: { id: m.id, ...answer } });
        target.dispatchEvent(ev);
      });
    },
    send(data) { target.dispatchEvent(new MessageEvent('message', { data })); },
  };
  return { win: { chrome: { webview } }, webview, posted };
}

describe('the WebView2 back-end', () => {
  it('calls by name with named arguments and gets results or errors', async () => {
    const { win } = fakeHost({
      Version: () => ({ result: '1.0.1' }),
      SaveSettings: ({ password }) => ({ result: { ok: password === 'pw', needsPassword: !password } }),
      Fail: () => ({ error: 'it did not work' }),
      Nothing: () => ({}),
    });
    const bridge = createBridge(win);
    expect(bridge.host).toBe('webview');
    expect(await bridge.call('Version')).toBe('1.0.1');
    expect(await bridge.call('SaveSettings', { settings: { a: 1 }, password: '' })).toEqual({ ok: false, needsPassword: true });
    expect(await bridge.call('SaveSettings', { settings: { a: 1 }, password: 'pw' })).toEqual({ ok: true, needsPassword: false });
    await expect(bridge.call('Fail')).rejects.toThrow('it did not work');
    await expect(bridge.call('Nope')).rejects.toThrow('there is no method Nope');
    expect(await bridge.call('Nothing')).toBeNull();
  });

  it('keeps overlapping calls apart', async () => {
    const { win } = fakeHost({ Count: ({ k }) => ({ result: k * 10 }) });
    const bridge = createBridge(win);
    const got = await Promise.all([1, 2, 3].map((k) => bridge.call('Count', { k })));
    expect(got).toEqual([10, 20, 30]);
  });

  it('delivers events to their handlers until stopped, and posts window operations', () => {
    const { win, webview, posted } = fakeHost({});
    const bridge = createBridge(win);
    const seen = [];
    const stop = bridge.on('pause', (d) => seen.push(d));
    bridge.on('focus', () => seen.push('focus'));
    // The tray's pause carries its minutes as a bare number.
    webview.send({ event: 'pause', data: 5 });
    webview.send({ event: 'focus', data: null });
    stop();
    webview.send({ event: 'pause', data: 6 });
    webview.send({ id: 999, result: 'an answer nobody waits for' });
    expect(seen).toEqual([5, 'focus']);
    bridge.window.minimise();
    bridge.window.close();
    expect(posted).toEqual([{ window: 'minimise' }, { window: 'close' }]);
  });
});

// A page opened with a launch code: the trade is answered with the token
// once `traded` settles, and every call by `answer(path, init)`.
function launchPage(traded, answer) {
  const requests = [];
  const storage = new Map();
  const win = {
    location: { hash: '#launch=0123456789abcdef0123456789abcdef', pathname: '/', search: '' },
    sessionStorage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
    history: { replaceState: () => { win.location.hash = ''; } },
    fetch: async (path, init) => {
      requests.push([path, init.headers['X-Brisel-Token'], init.body]);
      if (path === '/api/events') return new Promise(() => {});
      if (path === '/api/launch') {
        await traded;
        return { ok: true, status: 200, json: async () => ({ token: 'fedcba9876543210fedcba9876543210' }) };
      }
      return answer(path, init);
    },
  };
  return { win, requests, storage };
}

describe('the window\'s state over the WebView2 host', () => {
  it('is asked by a message the host answers, and no answer counts as not maximised', async () => {
    const { win, webview, posted } = fakeHost({});
    const bridge = createBridge(win);
    const asked = bridge.window.maximised();
    const m = posted.at(-1);
    expect(m).toEqual({ id: m.id, window: 'state' });
    webview.send({ id: m.id, result: { maximised: true } });
    expect(await asked).toBe(true);
    const refused = bridge.window.maximised();
    webview.send({ id: posted.at(-1).id, error: 'the window has not finished starting' });
    expect(await refused).toBe(false);
    await bridge.window.edges(false);
    await bridge.window.edges(true);
    expect(posted.slice(-2)).toEqual([{ window: 'edges-off' }, { window: 'edges-on' }]);
  });
});

describe('the loopback back-end', () => {
  it('takes the token out of the address and sends it with every call', async () => {
    const requests = [];
    const storage = new Map();
    const win = {
      location: { hash: '#token=0123456789abcdef0123456789abcdef', pathname: '/', search: '' },
      sessionStorage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
      history: { replaceState: (s, t, url) => { win.location.hash = ''; requests.push(['replace', url]); } },
      fetch: async (path, init) => {
        requests.push([path, init.headers['X-Brisel-Token'], init.body]);
        if (path === '/api/events') return new Promise(() => {});
        return { ok: true, status: 200, json: async () => ({ result: '1.0.1' }) };
      },
    };
    const bridge = createBridge(win);
    expect(bridge.host).toBe('loopback');
    expect(await bridge.call('Version')).toBe('1.0.1');
    expect(win.location.hash).toBe('');
    expect(requests).toContainEqual(['replace', '/']);
    expect(requests).toContainEqual(['/api/call', '0123456789abcdef0123456789abcdef', '{"method":"Version","args":{}}']);
    // A reload keeps working from the tab's storage.
    const again = createBridge(win);
    await again.call('Version');
    expect(requests.filter((r) => r[0] === '/api/call').every((r) => r[1] === '0123456789abcdef0123456789abcdef')).toBe(true);
  });

  it('trades the launch code for the token before its first call', async () => {
    const token = 'fedcba9876543210fedcba9876543210';
    const { win, requests, storage } = launchPage(Promise.resolve(),
      () => ({ ok: true, status: 200, json: async () => ({ result: '1.0.1' }) }));
    const bridge = createBridge(win);
    expect(win.location.hash).toBe('');
    expect(await bridge.call('Version')).toBe('1.0.1');
    expect(requests[0]).toEqual(['/api/launch', undefined, '{"code":"0123456789abcdef0123456789abcdef"}']);
    expect(requests).toContainEqual(['/api/call', token, '{"method":"Version","args":{}}']);
    expect(requests.filter((r) => r[0] === '/api/launch').length).toBe(1);
    // The token is kept for a reload of the tab once the calls have set out.
    await vi.waitFor(() => expect(storage.get('brisel.token')).toBe(token));
    const again = createBridge({ ...win, location: { hash: '', pathname: '/', search: '' } });
    await again.call('Version');
    expect(requests.filter((r) => r[0] === '/api/launch').length).toBe(1);
    expect(requests.filter((r) => r[0] === '/api/call').every((r) => r[1] === token)).toBe(true);
  });

  // A streamed body the test writes to line by line, or breaks.
  function streamedBody() {
    const waiting = [];
    const ready = [];
    const give = (r) => (waiting.length ? waiting.shift()(r) : ready.push(r));
    const encoder = new TextEncoder();
    return {
      body: { getReader: () => ({ read: () => (ready.length ? Promise.resolve(ready.shift()) : new Promise((r) => waiting.push(r))) }) },
      write: (text) => give({ value: encoder.encode(text), done: false }),
      end: () => give({ value: undefined, done: true }),
      fail: (e) => give(Promise.reject(e)),
    };
  }

  // A page whose launch code trade waits until `trade()` is called; each
  // batch request is answered by `answerBatch(body)`.
  function tradingPage(answerBatch) {
    let trade;
    const traded = new Promise((r) => { trade = r; });
    const page = launchPage(traded, (path, init) => (path === '/api/calls'
      ? answerBatch(JSON.parse(init.body))
      : { ok: true, status: 200, json: async () => ({ result: 'single' }) }));
    return { ...page, trade: () => trade() };
  }

  it('sends the calls made during the trade as one request and settles each from its own line', async () => {
    const stream = streamedBody();
    const page = tradingPage(() => ({ ok: true, status: 200, body: stream.body }));
    const bridge = createBridge(page.win);
    const dashboard = bridge.call('Dashboard');
    const version = bridge.call('Version', { short: true });
    const missing = bridge.call('Nope');
    page.trade();
    await vi.waitFor(() => expect(page.requests.filter((r) => r[0] === '/api/calls').length).toBe(1));
    const batch = page.requests.find((r) => r[0] === '/api/calls');
    expect(batch[1]).toBe('fedcba9876543210fedcba9876543210');
    expect(JSON.parse(batch[2])).toEqual([
      { method: 'Dashboard', args: {} }, { method: 'Version', args: { short: true } }, { method: 'Nope', args: {} },
    ]);
    expect(page.requests.filter((r) => r[0] === '/api/call')).toEqual([]);
    // The quick answers come first, one split across two reads.
    stream.write('{"i":1,"result":"1.0.1"}\n{"i":2,"error":"there is no ');
    expect(await version).toBe('1.0.1');
    stream.write('method Nope"}\n');
    await expect(missing).rejects.toThrow('there is no method Nope');
    let done = false;
    dashboard.then(() => { done = true; });
    await Promise.resolve();
    expect(done).toBe(false);
    stream.write('{"i":0,"result":{"blocked":3}}\n');
    stream.end();
    expect(await dashboard).toEqual({ blocked: 3 });
    // Once the token is known, calls go singly.
    expect(await bridge.call('Version')).toBe('single');
    expect(page.requests.filter((r) => r[0] === '/api/call').length).toBe(1);
  });

  it('sends more calls than one batch may hold as several batches', async () => {
    const page = tradingPage((calls) => {
      const s = streamedBody();
      s.write(calls.map((c, i) => JSON.stringify({ i, result: c.args.n }) + '\n').join(''));
      s.end();
      return { ok: true, status: 200, body: s.body };
    });
    const bridge = createBridge(page.win);
    const answers = Array.from({ length: 70 }, (_, n) => bridge.call('Echo', { n }));
    page.trade();
    expect(await Promise.all(answers)).toEqual(Array.from({ length: 70 }, (_, n) => n));
    const sizes = page.requests.filter((r) => r[0] === '/api/calls').map((r) => JSON.parse(r[2]).length);
    expect(sizes).toEqual([64, 6]);
  });

  it('rejects every call of a batch that fails as a whole as a single call would be', async () => {
    const cases = [
      // A page the program does not let in says why and how to get a new address.
      { name: 'a refusal', answer: () => ({ ok: false, status: 403, body: null }), error: NOT_LET_IN.text },
      { name: 'a failure', answer: () => ({ ok: false, status: 500, body: null }), error: 'the program answered 500' },
      {
        name: 'a lost connection',
        answer: () => { const s = streamedBody(); s.write('{"i":0,"result":1}\n'); s.fail(new TypeError('network error')); return { ok: true, status: 200, body: s.body }; },
        error: 'network error',
        first: 1,
      },
      {
        name: 'an answer cut short',
        answer: () => { const s = streamedBody(); s.write('{"i":1,"result":2}\n'); s.end(); return { ok: true, status: 200, body: s.body }; },
        error: 'the program answered 200',
        second: 2,
      },
      { name: 'no connection at all', answer: () => { throw new TypeError('Failed to fetch'); }, error: 'Failed to fetch' },
    ];
    for (const c of cases) {
      const page = tradingPage(c.answer);
      const bridge = createBridge(page.win);
      const calls = [bridge.call('A'), bridge.call('B')];
      page.trade();
      const settled = await Promise.allSettled(calls);
      const want = [c.first, c.second].map((v) => (v === undefined
        ? { status: 'rejected', reason: expect.objectContaining({ message: c.error }) }
        : { status: 'fulfilled', value: v }));
      expect(settled, c.name).toEqual(want);
    }
  });
  // A page whose launch code trade, with calls beside it, is answered by
  // `answerLaunch(body)`; later requests as in launchPage.
  function ridingPage(answerLaunch, answer = () => ({ ok: true, status: 200, json: async () => ({ result: 'single' }) })) {
    const page = launchPage(Promise.resolve(), answer);
    const fetch = page.win.fetch;
    page.win.fetch = async (path, init) => {
      if (path !== '/api/launch') return fetch(path, init);
      page.requests.push([path, init.headers['X-Brisel-Token'], init.body]);
      return answerLaunch(JSON.parse(init.body));
    };
    return page;
  }

  it('sends the calls made with the bridge beside the launch code and takes the token from the first line', async () => {
    const token = 'fedcba9876543210fedcba9876543210';
    const stream = streamedBody();
    const page = ridingPage(() => ({ ok: true, status: 200, body: stream.body }),
      (path, init) => ({ ok: true, status: 200, json: async () => ({ result: JSON.parse(init.body).method }) }));
    const bridge = createBridge(page.win, { rideLaunch: true });
    const dashboard = bridge.call('Dashboard');
    const version = bridge.call('Version', { short: true });
    await vi.waitFor(() => expect(page.requests.filter((r) => r[0] === '/api/launch').length).toBe(1));
    // A call made after the trade set out waits for the token.
    const later = bridge.call('Later');
    expect(JSON.parse(page.requests[0][2])).toEqual({
      code: '0123456789abcdef0123456789abcdef',
      calls: [{ method: 'Dashboard', args: {} }, { method: 'Version', args: { short: true } }],
    });
    stream.write(`{"token":"${token}"}\n{"i":1,"result":"1.0.1"}\n`);
    expect(await version).toBe('1.0.1');
    expect(await later).toBe('Later');
    expect(page.storage.get('brisel.token')).toBe(token);
    expect(page.requests.find((r) => r[0] === '/api/call')[1]).toBe(token);
    stream.write('{"i":0,"result":{"blocked":3}}\n');
    stream.end();
    expect(await dashboard).toEqual({ blocked: 3 });
    expect(await bridge.call('Version')).toBe('Version');
    expect(page.requests.filter((r) => r[0] === '/api/launch').length).toBe(1);
  });

  it('sends riding calls after the trade when it refuses them or they do not fit, and fails them when the answer breaks', async () => {
    const stored = '00112233445566778899aabbccddeeff';
    const cases = [
      { name: 'a refused trade, with a token stored from before', launch: () => ({ ok: false, status: 403, body: null }), stored, rode: true, want: 'single', token: stored },
      { name: 'calls too large to ride', big: true, launch: () => ({ ok: true, status: 200, json: async () => ({ token: 'fedcba9876543210fedcba9876543210' }) }), rode: false, want: 'single', token: 'fedcba9876543210fedcba9876543210' },
      {
        name: 'an answer lost after the token',
        launch: () => { const s = streamedBody(); s.write('{"token":"fedcba9876543210fedcba9876543210"}\n'); s.fail(new TypeError('network error')); return { ok: true, status: 200, body: s.body }; },
        rode: true,
        error: 'network error',
      },
    ];
    for (const c of cases) {
      const page = ridingPage(c.launch, (path, init) => (path === '/api/call'
        ? { ok: true, status: 200, json: async () => ({ result: 'single' }) }
        : { ok: true, status: 200, body: (() => { const s = streamedBody(); s.write(JSON.parse(init.body).map((_, i) => `{"i":${i},"result":"single"}\n`).join('')); s.end(); return s.body; })() }));
      if (c.stored) page.storage.set('brisel.token', c.stored);
      const bridge = createBridge(page.win, { rideLaunch: true });
      const args = c.big ? { text: 'x'.repeat(2000) } : {};
      const calls = [bridge.call('A', args), bridge.call('B')];
      const settled = await Promise.allSettled(calls);
      const want = c.error ? { status: 'rejected', reason: expect.objectContaining({ message: c.error }) } : { status: 'fulfilled', value: c.want };
      expect(settled, c.name).toEqual([want, want]);
      const launch = JSON.parse(page.requests.find((r) => r[0] === '/api/launch')[2]);
      expect('calls' in launch, c.name).toBe(c.rode);
      if (c.token) expect(page.requests.find((r) => r[0] === '/api/calls')[1], c.name).toBe(c.token);
    }
  });
});
