// The dashboard's figures, the activity list's folding and filters, when
// the feedback request shows, and the new version's words and install.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { changeOf, figureCards, groupWhen, shownWarnings } from '../figures.js';
import { filterRows, foldRows, segmentOf } from '../activityrows.js';
import { feedbackDue, isNewer, justUpdated, KEYS } from '../feedback.js';
import { afterClosing, dismissedIds, infoShowing, messageAlerts } from '../messages.js';
import { HEADS } from '../screens.js';
import { aboutStatus, CHECK_FAILED, checkNow } from '../aboutupdate.js';
import { updates } from '../updatedata.js';
import { buttonWords, installUpdate, noticeShown, outcomeFor, outcomeOf, progressSentence, updateNotice } from '../update.js';

// What is known of a new version as the page starts, put back after each
// test that announces one.
const atStart = updates.get();
afterEach(() => updates.set(atStart));

const DAY = 24 * 3600 * 1000;

describe('figure cards', () => {
  it.each([
    ['a prior 0 shows no change', 5, 0, null],
    ['no prior figure', 5, undefined, null],
    ['doubled', 10, 5, 100],
    ['halved', 5, 10, -50],
    ['none now', 0, 4, -100],
    ['level', 7, 7, 0],
  ])('%s', (_, now, before, want) => expect(changeOf(now, before)).toBe(want));

  const dash = (window, prior, allTime = {}) => ({ window, prior, allTime, activity: [{ total: 3, blocked: 1 }, { total: 4, blocked: 0 }] });

  it('words the four cards', () => {
    const [blocked, queries, all, allowed] = figureCards(dash({ total: 1200, blocked: 150, blockRate: 12.5 }, { total: 1000, blocked: 0 },
      { total: 1482936, blocked: 12500, allowed: 3 }));
    expect([blocked.value, blocked.line, blocked.change, blocked.open]).toEqual(['150', '12.5% of 1,200 queries', null, 'blocked']);
    expect([queries.value, queries.line, queries.change, queries.open]).toEqual(['1,200', '1,050 resolved', 20, 'all']);
    expect(blocked.spark).toEqual([1, 0]);
    expect(queries.spark).toEqual([3, 4]);
    expect([all.value, all.unit, all.line, all.change, all.open]).toEqual(['12.5', 'K', 'of 1.48 M since installation', null, null]);
    expect([allowed.value, allowed.line, allowed.open]).toEqual(['3', 'your allowlist overrode a block', 'allowed']);
  });

  it('says when nothing was looked up in the window', () => {
    const [blocked, queries, , allowed] = figureCards(dash({ total: 0, blocked: 0, blockRate: 0 }, { total: 40, blocked: 4 }));
    expect(blocked.line).toBe('no queries yet in this period');
    expect(blocked.change).toBe(-100);
    expect(queries.line).toBe('0 resolved');
    expect([allowed.line, allowed.open]).toEqual(['nothing has needed an exception', null]);
  });

  it('leaves out the warnings said elsewhere', () => {
    const warnings = ['the network adapter is not pointed at it', 'statistics are turned off, so there is nothing to show here', 'lists are old'];
    expect(shownWarnings({ warnings, settings: { statistics: { enabled: false } } })).toEqual(['lists are old']);
    expect(shownWarnings({ warnings, settings: { statistics: { enabled: true } } })).toEqual(warnings.slice(1));
  });

  it.each([
    [{ scheduled: false }, ''],
    [{ scheduled: true, blockingNow: true, nextChange: 'Fri 17:00' }, 'until Fri 17:00'],
    [{ scheduled: true, blockingNow: false, nextChange: 'Mon 09:00' }, 'allowed until Mon 09:00'],
    [{ scheduled: true, blockingNow: true }, 'until ?'],
  ])('a group %o says "%s"', (g, want) => expect(groupWhen(g)).toBe(want));
});

describe('the activity list', () => {
  const row = (domain, action, list, repeats, time = '') => ({ domain, action, list, repeats, time });
  it.each([
    ['three rows of 3, 1 and 1 fold to one ×5 keeping the newest time',
      [row('a.test', 'block', 'Ads', 3, '10:00:03'), row('a.test', 'block', 'Ads', 1, '10:00:02'), row('a.test', 'block', 'Ads', undefined, '10:00:01')],
      [['a.test', 5, '10:00:03']]],
    ['another domain between keeps them apart',
      [row('a.test', 'block', 'Ads', 3), row('b.test', 'none', '', 1), row('a.test', 'block', 'Ads', 2)],
      [['a.test', 3], ['b.test', 1], ['a.test', 2]]],
    ['a different list or verdict is another row',
      [row('a.test', 'block', 'Ads', 1), row('a.test', 'block', 'Trackers', 1), row('a.test', 'none', '', 1)],
      [['a.test', 1], ['a.test', 1], ['a.test', 1]]],
  ])('%s', (_, rows, want) => {
    const got = foldRows(rows);
    expect(got.map((r) => [r.domain, r.count, ...(want[0].length > 2 ? [r.time] : [])])).toEqual(want);
  });

  const rows = [row('ads.Example.test', 'block', 'Trackers', 1), row('www.site.test', 'none', '', 1), row('cdn.test', 'allow', '', 1),
    row('x.test', 'block', 'My ADS', 1)];
  it.each([
    ['all', '', 4], ['blocked', '', 2], ['resolved', '', 2], ['allowed', '', 1],
    ['all', 'EXAMPLE', 1], ['all', 'ads', 2], ['blocked', 'site', 0], [undefined, '  trackers ', 1],
  ])('%s rows matching "%s": %i', (action, text, n) => expect(filterRows(rows, action, text)).toHaveLength(n));

  it('shows the allowed filter as Resolved', () => {
    expect(['allowed', 'blocked', 'all', 'nonsense', undefined].map(segmentOf)).toEqual(['resolved', 'blocked', 'all', 'all', 'all']);
  });
});

function memoryStore(initial = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), map: m };
}

describe('the feedback request', () => {
  const t0 = Date.UTC(2026, 11, 1);
  it.each([
    ['a release never asks', '1.0.1', { [KEYS.firstSeen]: String(t0) }, t0 + 10 * DAY, false],
    ['a beta waits 3 days', '0.9.0', { [KEYS.firstSeen]: String(t0) }, t0 + 3 * DAY - 1, false],
    ['a beta asks after 3 days', '0.9.0', { [KEYS.firstSeen]: String(t0) }, t0 + 3 * DAY, true],
    ['answered for this version', '0.9.0', { [KEYS.firstSeen]: String(t0), [KEYS.feedback]: '0.9.0' }, t0 + 9 * DAY, false],
    ['answered for an older one', '0.9.1', { [KEYS.firstSeen]: String(t0), [KEYS.feedback]: '0.9.0' }, t0 + 9 * DAY, true],
    ['a first look only starts the wait', '0.9.0', {}, t0, false],
    ['an unreadable first look', '0.9.0', { [KEYS.firstSeen]: 'soon' }, t0 + 9 * DAY, false],
  ])('%s', (_, version, stored, now, want) => expect(feedbackDue(version, memoryStore(stored), now)).toBe(want));

  it('stores the first look for a beta, and asks nothing when storage fails', () => {
    const s = memoryStore();
    feedbackDue('0.9.0', s, t0);
    expect(s.getItem(KEYS.firstSeen)).toBe(String(t0));
    expect(feedbackDue('0.9.0', s, t0 + 3 * DAY)).toBe(true);
    const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); } };
    expect(feedbackDue('0.9.0', broken, t0 + 9 * DAY)).toBe(false);
  });

  it.each([['1.0.2', '1.0.1', true], ['1.0.10', '1.0.9', true], ['2.0.0', '10.0.0', false], ['1.0.1', '1.0.1', false],
    ['1.1', '1.0.0', false], ['1.0.1-beta', '1.0.0', false]])('%s newer than %s: %s', (a, b, want) => expect(isNewer(a, b)).toBe(want));

  it('tells of an update once, on the first start after it', () => {
    const s = memoryStore({ [KEYS.lastVersion]: '1.0.1' });
    expect(justUpdated('1.0.2', s)).toBe('1.0.2');
    expect(justUpdated('1.0.2', s)).toBe('');
    expect(justUpdated('1.0.2', memoryStore())).toBe('', 'a first start is no update');
  });
});

describe('a new version', () => {
  it.each([
    [null, 'Downloading…'], [{ done: 0, total: 0 }, 'Downloading…'], [{ done: 524288, total: 1048576 }, 'Downloading… 50%'],
    [{ done: 999, total: 1000 }, 'Downloading… 99%'], [{ done: 3 * 1048576 + 104858, total: 0 }, 'Downloading… 3.1 MB'],
    [{ done: 10, total: 10, installing: true }, 'Installing…'],
  ])('the button while %o reads %s', (d, want) => expect(buttonWords(d)).toBe(want));

  it('says what is happening', () => {
    expect(progressSentence('1.0.2', { installing: false })).toBe('Downloading Brisel 1.0.2. Windows will then ask for permission to install it.');
    expect(progressSentence('1.0.2', { installing: true })).toBe('Installing Brisel 1.0.2. Brisel closes and opens again on the new version in a moment.');
  });

  it.each([
    ['installed', { ok: true, value: { installed: true } }, 'installed', 'Brisel 1.0.2 is installed. Close this window and open Brisel again to use it.'],
    ['declined', { ok: true, value: { declined: true } }, 'declined', 'Nothing was installed: the Windows permission prompt was declined. The download is kept, so trying again goes straight to the prompt.'],
    ['wrong', { ok: true, value: { wrongPassword: true } }, 'password', 'That password is not correct. Nothing was installed.'],
    ['missing', { ok: true, value: { needsPassword: true } }, 'password', 'The settings password is needed. Nothing was installed.'],
    ['sentence', { ok: true, value: { error: 'The update is already being downloaded.' } }, 'error', 'The update is already being downloaded.'],
    ['failed call', { ok: false, error: 'timeout' }, 'error', 'The download did not finish. Check that this computer is online, and try again.'],
  ])('an install that ended %s', (_, r, kind, text) => expect(outcomeOf(r, '1.0.2')).toEqual({ version: '1.0.2', kind, text }));

  it('comes back at the next version once dismissed', () => {
    const u = (v) => ({ available: true, latest: v });
    expect(noticeShown(u('1.0.2'), null)).toBe(true);
    expect(noticeShown(u('1.0.2'), '1.0.2')).toBe(false);
    expect(noticeShown(u('1.0.3'), '1.0.2')).toBe(true);
    expect(noticeShown({ available: false, latest: '1.0.1' }, null)).toBe(false);
    expect(outcomeFor({ update: u('1.0.3'), updateOutcome: { version: '1.0.2', kind: 'error' } })).toBe(null);
  });

  it.each([
    ['installable', true, null, false, ['Update now', 'Not now']],
    ['website only', false, null, false, ['Download', 'Not now']],
    ['after a failed install', true, 'error', false, ['Update now', 'Download from the website', 'Not now']],
    ['after a wrong password', true, 'password', false, ['Update now', 'Not now']],
    ['once installed', true, 'installed', false, ['Dismiss']],
    ['while installing', true, null, true, ['Downloading…', 'Not now']],
  ])('the notice %s offers its buttons', (_, canInstall, kind, installing, want) => {
    const state = { update: { available: true, latest: '1.0.2', canInstall }, installingUpdate: installing,
      updateOutcome: kind && { version: '1.0.2', kind, text: 'outcome' } };
    const node = updateNotice(state, {});
    expect([...node.querySelectorAll('.btnrow button')].map((b) => b.textContent)).toEqual(want);
    expect(!!node.querySelector('.outcome.problem')).toBe(kind === 'error' || kind === 'password');
  });

  afterEach(() => vi.useRealTimers());

  it('installs with its progress, and asks the key after a wrong password', async () => {
    vi.useFakeTimers();
    const calls = [];
    const progress = [{ active: true, done: 10, total: 100 }, { active: true, done: 100, total: 100, installing: true }];
    let answer = { wrongPassword: true };
    let finish;
    const call = (method, args) => {
      calls.push([method, args]);
      if (method === 'UpdateDownload') return Promise.resolve({ ok: true, value: progress.shift() || {} });
      return new Promise((resolve) => { finish = () => resolve({ ok: true, value: answer }); });
    };
    const asked = [], toasts = [], buttons = [];
    updates.update({ update: { available: true, latest: '1.0.2', canInstall: true, needsPassword: false } });
    const ui = { call, ask: async (title) => { asked.push(title); return 'pw'; }, toast: (k, t) => toasts.push([k, t]) };
    const stop = updates.subscribe((v) => buttons.push(v.installingUpdate ? buttonWords(v.updateDownload) : '-'));

    let run = installUpdate({}, ui);
    await vi.advanceTimersByTimeAsync(1000);
    finish();
    await run;
    expect(asked).toEqual([], 'the record needs no password');
    expect(buttons).toEqual(['Downloading…', 'Downloading… 10%', 'Installing…', '-']);
    expect(calls.filter((c) => c[0] === 'InstallUpdate')).toEqual([['InstallUpdate', { version: '1.0.2', password: '' }]]);
    expect(toasts).toEqual([['bad', 'That password is not correct. Nothing was installed.']]);

    answer = { installed: true };
    run = installUpdate({}, ui);
    await vi.advanceTimersByTimeAsync(0);
    finish();
    await run;
    expect(asked).toEqual(['Update to Brisel 1.0.2'], 'a wrong password makes the next attempt ask');
    expect(calls.filter((c) => c[0] === 'InstallUpdate')[1]).toEqual(['InstallUpdate', { version: '1.0.2', password: 'pw' }]);
    expect(updates.get().updateOutcome.kind).toBe('installed');
    const polled = calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.length).toBe(polled, 'the progress is no longer read');
    stop();
  });
});

describe("the maker's messages", () => {
  const msgs = [{ id: 'a', level: 'info', title: 'A' }, { id: 'u', level: 'urgent', title: 'U' }, { id: 'b', level: 'info', title: 'B', link: 'x' }];
  it.each([
    ['nothing closed', '[]', ['a', 'b']],
    ['one closed', '["a"]', ['b']],
    ['unreadable storage', '{nope', ['a', 'b']],
    ['not a list', '{"a":1}', ['a', 'b']],
  ])('%s shows the info ones left', (_, stored, want) => expect(infoShowing(msgs, dismissedIds(stored)).map((m) => m.id)).toEqual(want));

  it('keeps only showing identifiers when one is closed', () => {
    expect(afterClosing(msgs, ['gone', 'a'], 'b')).toEqual(['b']);
    expect(afterClosing(msgs, [], 'a')).toEqual(['b', 'a']);
  });

  it('names the message, never its address, and shows its text as text', () => {
    const opened = [];
    const hostile = [{ id: 'm1', level: 'info', title: '<img src=x onerror=alert(1)>', body: '<b>hi</b>', link: 'https://example.test', linkText: 'Look' }];
    const [node] = messageAlerts(hostile, [], { open: (id) => opened.push(id), close: () => {} });
    expect(node.querySelector('img')).toBe(null);
    expect(node.querySelector('strong').textContent).toBe('<img src=x onerror=alert(1)>');
    [...node.querySelectorAll('button')].find((b) => b.textContent === 'Look').click();
    expect(opened).toEqual(['m1']);
  });
});

describe('the title bar', () => {
  const subtitleOf = (s) => (Object.hasOwn(HEADS, s.view) ? HEADS[s.view](s, {}).subtitle || '' : '');
  const state = (view, upstream, groups, providers) => ({ view, dash: { settings: { upstream }, groups }, catalog: { providers } });
  it.each([
    ['by catalogue name', state('dashboard', { provider: 'quad9', transport: 'doh' }, [{ enabled: true }, { scheduled: true }, {}], [{ id: 'quad9', name: 'Quad9' }]),
      'Quad9 over DNS-over-HTTPS · 2 blocklist groups active'],
    ['an unknown provider by its identifier', state('dashboard', { provider: 'mine', transport: 'plain' }, [{ enabled: true }], []),
      'mine over Plain DNS (unencrypted) · 1 blocklist group active'],
    ['the activity list', state('activity', {}, [], []), 'The most recent lookups, with repeats of the same result folded together'],
    ['the websites screen', state('websites', {}, [], []), 'Which domains this machine may look up'],
    ['a screen without one', state('plans', {}, [], []), ''],
  ])('%s', (_, s, want) => expect(subtitleOf(s)).toBe(want));
});

describe('the dashboard as drawn', () => {
  const HOSTILE = '<img src=x onerror="window.__pwned=1">';
  const dash = (statistics) => ({
    settings: { statistics: { enabled: statistics }, filtering: { enabled: true } }, service: { running: true }, pauses: {},
    window: { total: 4, blocked: 2, blockRate: 50 }, prior: { total: 2, blocked: 0 }, allTime: { total: 9, blocked: 3, allowed: 0 },
    activity: [{ hour: '2026-12-01T10:00:00Z', total: 1, blocked: 1 }, { hour: '2026-12-01T11:00:00Z', total: 3, blocked: 1 }],
    topBlocked: [{ name: HOSTILE, count: 2 }], byList: [{ name: `<script>window.__pwned=2</script>`, count: 2 }],
    groups: [{ id: 'ads', name: HOSTILE, enabled: true }],
    warnings: ['statistics are turned off, so there is nothing to show here', 'lists are old'],
  });
  const draw = async (statistics) => {
    const { dashboardView } = await import('../dashboard.js');
    const calls = [];
    const gone = [];
    const ctx = { call: async (m) => { calls.push(m); return { ok: true, value: m === 'Messages' ? [] : { available: false } }; },
      go: (...a) => gone.push(a), render() {}, toast() {}, pause() {}, resume() {} };
    const host = document.createElement('div');
    const nodes = dashboardView({ dash: dash(statistics), version: '1.0.1', catalog: null }, ctx);
    for (const n of nodes.flat(Infinity)) if (n) host.append(n);
    return { host, calls, gone };
  };

  it('shows outside names as text and no element of theirs', async () => {
    const { host } = await draw(true);
    expect(host.querySelector('img, script')).toBe(null);
    expect(host.textContent).toContain(HOSTILE);
    expect(host.textContent).toContain('<script>window.__pwned=2</script>');
    expect(window.__pwned).toBe(undefined);
    expect([...host.querySelectorAll('.alert strong')].map((n) => n.textContent))
      .toEqual(['Statistics are turned off, so there is nothing to show here.', 'Lists are old.'], 'warnings as sentences');
    expect(host.querySelector('[data-figure="blocked"] .delta')).toBe(null);
    expect(host.querySelector('[data-figure="queries"] .delta').textContent).toBe('100.0%');
  });

  it('with counting off, says so instead of the figures', async () => {
    const { host, gone } = await draw(false);
    expect(host.querySelector('#figures')).toBe(null);
    expect(host.querySelector('#chart')).toBe(null);
    expect(host.querySelector('#counting-off strong').textContent).toBe('Statistics are turned off');
    expect([...host.querySelectorAll('.alert strong')].map((n) => n.textContent)).toEqual(['Lists are old.'], 'its warning is the card');
    [...host.querySelectorAll('#counting-off button')].find((b) => b.textContent === 'Turn counting on').click();
    expect(gone).toEqual([['settings', 'privacy']]);
    expect(host.querySelector('#groups')).not.toBe(null);
  });
});

describe('Settings, About: the update line', () => {
  const u = (latest, canInstall, available = true) => ({ available, latest, released: '2026-12-10', canInstall });
  it.each([
    ['checking', { checkingUpdate: true, updateError: 'x' }, 'Checking for a new version…', false],
    ['a failed check', { updateError: 'The site is away.' }, 'The site is away.', true],
    ['a failed install of this version', { update: u('1.0.2', true), updateOutcome: { version: '1.0.2', kind: 'error', text: 'It broke.' } }, 'It broke.', true],
    ['an install outcome of an older version', { update: u('1.0.3', false), updateOutcome: { version: '1.0.2', kind: 'error', text: 'It broke.' } },
      'Brisel 1.0.3, released 2026-12-10, is available. Install it over this version; your settings and password are kept.', false],
    ['installing', { update: u('1.0.2', true), installingUpdate: true, updateDownload: { installing: true } },
      'Installing Brisel 1.0.2. Brisel closes and opens again on the new version in a moment.', false],
    ['installable', { update: u('1.0.2', true) },
      'Brisel 1.0.2, released 2026-12-10, is available. Updating installs it here and opens Brisel again; your settings and password are kept.', false],
    ['known and current', { update: u('1.0.1', false, false) }, "You're up to date.", false],
    ['checked', { update: null, updateChecked: true }, "You're up to date.", false],
    ['nothing known', { update: null }, 'Brisel checks for a new version once a day. You can check now.', false],
  ])('%s', (_, state, text, fault) => expect(aboutStatus(state)).toEqual({ text, fault }));

  it('checks once at a time, and says when the site is out of reach', async () => {
    let answer = { ok: true, value: { available: false } };
    const calls = [];
    updates.update({ update: null, updateChecked: false });
    const ctx = { call: async (m) => { calls.push(m); return answer; } };
    await Promise.all([checkNow(ctx), checkNow(ctx)]);
    expect(calls).toEqual(['CheckForUpdates']);
    expect(aboutStatus(updates.get()).text).toBe("You're up to date.");
    answer = { ok: false, error: 'offline' };
    await checkNow(ctx);
    expect(aboutStatus(updates.get())).toEqual({ text: CHECK_FAILED, fault: true });
  });
});
