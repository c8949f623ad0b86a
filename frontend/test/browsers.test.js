// The Browsers and Network screens drawn in jsdom over small drafts:
// outside names stay text, failed reads replace only their own part, the
// browser lock's filter redraws its rows, and the Network switches.
import { describe, expect, it, vi } from 'vitest';
import { browsersView } from '../browsers.js';
import { networkView } from '../network.js';

const HOSTILE = '<img src=x onerror="window.__owned=1">';

const EXTS = {
  enabled: true, rules: [], elevated: true, reassertEvery: '30s',
  states: [{ extension: { id: 'pureshade', name: HOSTILE, firefox: 'a@b', installUrl: 'https://x.test/a.xpi' }, wanted: false, enforced: 0,
    browsers: [{ browser: `Google ${HOSTILE}`, storeId: 'x', installs: true, locked: true, enforced: false }] }],
};
const LOCK = {
  enabled: false, allow: [HOSTILE], installed: 1, supported: ['Chrome', HOSTILE], sweepEvery: '5s',
  recent: [{ at: '2026-01-02T03:04:05Z', name: HOSTILE, exe: 'x.exe', path: HOSTILE, why: HOSTILE, named: false }],
  browsers: [{ name: HOSTILE, exe: 'evil.exe', installed: true, byName: true }, { name: 'Opera', exe: 'opera.exe', byName: true },
    { name: 'Tor Browser', exe: 'firefox.exe', byName: false }],
};

// Each fixture is a new entry into the screen, which reads its views again.
let entries = 0;

function fixture(view, tab, settings = {}, reads = {}) {
  const state = { tab: { browsers: tab }, hasWebFilter: true, draft: null, entries: ++entries, dash: { settings } };
  const calls = [];
  const answers = { Extensions: { ok: true, value: EXTS }, BrowserLock: { ok: true, value: LOCK },
    RemoteTools: { ok: true, value: [{ id: 'anydesk', name: HOSTILE }] }, ...reads };
  const root = document.createElement('div');
  const draw = () => root.replaceChildren(view(state, ctx));
  const ctx = {
    saver: { draft: () => (state.draft ||= structuredClone(state.dash.settings)), markDirty: () => { calls.push('dirty'); draw(); } },
    call: async (m) => { calls.push(m); return answers[m]; },
    render: draw, toast: (...a) => calls.push(['toast', ...a]),
  };
  document.body.replaceChildren(root);
  draw();
  return { state, root, calls, settled: () => new Promise((r) => setTimeout(r, 0)) };
}

const texts = (root, sel) => [...root.querySelectorAll(sel)].map((n) => n.textContent);

describe('Browsers screen', () => {
  it.each(['lockdown', 'extensions', 'lock'])('the %s tab shows outside names as text', async (tab) => {
    const f = fixture(browsersView, tab, { remote_access: { block: true }, extensions: { rules: [{ id: 'pureshade' }] } });
    await f.settled();
    expect(f.root.querySelector('img')).toBeNull();
    expect(f.root.textContent).toContain(HOSTILE);
    expect(window.__owned).toBeUndefined();
  });

  it('reads the three views once per entry, in parallel', async () => {
    const f = fixture(browsersView, 'lockdown');
    await f.settled();
    f.state.tab.browsers = 'lock';
    f.root.replaceChildren(browsersView(f.state, { call: async (m) => { f.calls.push(m); return {}; }, render: () => {}, saver: {} }));
    expect(f.calls.filter((c) => typeof c === 'string' && c !== 'dirty').sort()).toEqual(['BrowserLock', 'Extensions', 'RemoteTools']);
  });

  it.each([
    ['extensions', 'The browsers\' extension policy could not be read', 'registry gone'],
    ['lock', 'The browser lock could not be read', 'registry gone'],
  ])('a failed read replaces the %s tab with its alert', async (tab, title, error) => {
    const f = fixture(browsersView, tab, {}, { Extensions: { ok: false, error }, BrowserLock: { ok: false, error } });
    await f.settled();
    expect(texts(f.root, '.alert strong')).toEqual([title]);
    expect(texts(f.root, '.alert p')).toEqual([error]);
  });

  it('a failed tool list leaves its row a hint and the rest working', async () => {
    const f = fixture(browsersView, 'lockdown', { remote_access: { block: true } }, { RemoteTools: { ok: false, error: 'no list here' } });
    await f.settled();
    expect(f.root.textContent).toContain('no list here');
    expect(f.root.querySelectorAll('input[role=switch]').length).toBeGreaterThan(5);
  });

  it('the filter only shows and hides the rows, and says when nothing matches', async () => {
    const f = fixture(browsersView, 'lock');
    await f.settled();
    const search = f.root.querySelector('#lock-filter');
    const names = () => [...f.root.querySelectorAll('#lock-catalogue .row:not([hidden]) .row-name > span:first-child')].map((n) => n.textContent);
    for (const [typed, want] of [['OPERA', ['Opera']], ['firefox', ['Tor Browser']], ['', [HOSTILE, 'Opera', 'Tor Browser']]]) {
      search.value = typed;
      search.dispatchEvent(new Event('input'));
      expect(names()).toEqual(want);
      expect(f.root.querySelector('#lock-filter')).toBe(search);
    }
    search.value = 'netscape';
    search.dispatchEvent(new Event('input'));
    expect(texts(f.root, '#lock-catalogue .empty-state strong')).toEqual(['Nothing matches “netscape”.']);
  });
});

describe('Network screen', () => {
  const switches = (root) => [...root.querySelectorAll('input[role=switch]')].map((i) => [i.getAttribute('aria-label'), i.checked, i.disabled]);
  it('egress off disables the three dependent switches but keeps their values', () => {
    const f = fixture(networkView, undefined, { egress: { enabled: false, block_dot: true, block_known_doh: false, allow_lan: true }, hosts: { watch: false, revert: true } });
    expect(switches(f.root)).toEqual([
      ['Block DNS to everything but Brisel', false, false], ['Also block DNS-over-TLS', true, true],
      ['Also block known DNS-over-HTTPS addresses', false, true], ['Allow DNS to this machine\'s own network', true, true],
      ['Report entries added to the hosts file', false, false], ['Remove entries that point a name at a real address', true, true]]);
  });
  it('an excepted address is saved trimmed; egress on without the takeover is flagged', () => {
    const f = fixture(networkView, undefined, { egress: { enabled: true, allow: ['10.0.0.1'] }, system_dns: { apply: false } });
    expect(texts(f.root, '.badge.bad')).toEqual(['the takeover is off']);
    const box = f.root.querySelector('.egress-entry input');
    box.value = '  10.0.0.0/8 ';
    box.dispatchEvent(new Event('change'));
    expect(f.state.draft.egress.allow).toEqual(['10.0.0.0/8']);
  });
  it('a new exception reaches the draft only once typed, and leaves it when emptied', () => {
    const f = fixture(networkView, undefined, { egress: { enabled: true } });
    f.root.querySelector('.card-actions button').click();
    expect(f.state.draft).toBeNull();
    const fresh = f.root.querySelector('.egress-entry input');
    expect(fresh.value).toBe('');
    fresh.value = ' 10.0.0.53 ';
    fresh.dispatchEvent(new Event('change'));
    expect(f.state.draft.egress.allow).toEqual(['10.0.0.53']);
    expect(f.root.querySelectorAll('.egress-entry').length).toBe(1);
    const typed = f.root.querySelector('.egress-entry input');
    typed.value = '   ';
    typed.dispatchEvent(new Event('change'));
    expect(f.state.draft.egress.allow).toEqual([]);
  });
});

describe('Browsers screen refresh', () => {
  it.each([['extensions', 'Extensions'], ['lock', 'BrowserLock']])('the %s tab reads its view again once it is older than the refresh', async (tab, method) => {
    const f = fixture(browsersView, tab);
    await f.settled();
    const count = () => f.calls.filter((c) => c === method).length;
    f.root.replaceChildren(browsersView(f.state, { call: async (m) => { f.calls.push(m); return { ok: true, value: m === 'Extensions' ? EXTS : LOCK }; }, render: () => {}, saver: {} }));
    await f.settled();
    expect(count()).toBe(1);
    vi.spyOn(Date, 'now').mockReturnValue(Date.now() + 6000);
    f.root.replaceChildren(browsersView(f.state, { call: async (m) => { f.calls.push(m); return { ok: true, value: m === 'Extensions' ? EXTS : LOCK }; }, render: () => {}, saver: {} }));
    await f.settled();
    vi.restoreAllMocks();
    expect(count()).toBe(2);
    expect(f.calls.filter((c) => c === 'RemoteTools').length).toBe(1);
  });
});

describe('site lists on the Lockdown tab', () => {
  it('a typed site is normalised and listed once; a non-site is refused with its text kept', async () => {
    const f = fixture(browsersView, 'lockdown', { browsers: { block_notifications: true, notification_sites: ['a.com'] } });
    await f.settled();
    const box = () => f.root.querySelector('input[aria-label="Sites that may still send notifications"]');
    const type = (text) => { box().value = text; box().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })); };
    type('localhost');
    expect(f.calls.filter((c) => Array.isArray(c)).map((c) => c[2])).toEqual(['That is not a website']);
    expect(box().value).toBe('localhost');
    type('HTTPS://www.B.com/x');
    type('a.com');
    expect(f.state.draft.browsers.notification_sites).toEqual(['a.com', 'b.com']);
    f.root.querySelector('button[aria-label="Remove a.com"]').click();
    expect(f.state.draft.browsers.notification_sites).toEqual(['b.com']);
  });
});
