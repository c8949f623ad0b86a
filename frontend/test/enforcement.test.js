// The Enforcement screen: where a finding leads, the banner, the cards, the
// one re-check while the engine starts, fetching only on the first visit,
// and the setup summary seen once.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bannerOf, groupsOf, healthDest, linkOf } from '../health.js';
import { enforcementHead, enforcementView, healthRow, RECHECK_MS } from '../enforcement.js';
import { announceSetupDone, setupDoneNow } from '../setupdone.js';
import { healthReport, NO_REPORT } from '../healthreport.js';

const HOSTILE = '<img src=x onerror="window.__owned=1">';

describe('where a finding leads', () => {
  it.each([
    ['settings:privacy', { screen: 'settings', tab: 'privacy', label: 'Settings' }],
    ['browsers:lockdown', { screen: 'browsers', tab: 'lockdown', label: 'Browsers' }],
    ['dashboard', { screen: 'dashboard', tab: undefined, label: 'Dashboard' }],
    ['recovery', { screen: 'recovery', tab: undefined, label: 'Recovery' }],
    ['telescope:lens', null], ['setup', null], ['', null], [undefined, null], ['__proto__', null], [':privacy', null],
  ])('%s', (go, want) => expect(healthDest(go)).toEqual(want));

  it.each([
    ['off', 'settings:privacy', 'Settings'], ['gap', 'network', 'Network'],
    ['enforced', 'settings:advanced', null], ['unknown', 'dashboard', null], ['gap', 'telescope', null], ['gap', undefined, null],
  ])('a finding %s with go %s links to %s', (state, go, label) => {
    const d = linkOf({ state, go });
    expect(d ? d.label : null).toBe(label);
  });
});

describe('the report on screen', () => {
  it.each([
    [{ gaps: 2, unknowns: 1 }, 'bad', 'Gaps found'], [{ gaps: 0, unknowns: 1 }, 'warn', 'All in force'],
    [{ gaps: 0, unknowns: 0 }, 'ok', 'All in force'],
  ])('%j gives a %s banner labelled %s', (counts, kind, label) => {
    expect(bannerOf({ ...counts, summary: 's' })).toMatchObject({ kind, label, heading: 's' });
  });

  it('groups keep the order they first appear in, wherever their items stand', () => {
    const items = [{ group: 'B', name: 1 }, { group: 'A', name: 2 }, { group: 'B', name: 3 }];
    expect(groupsOf(items).map((g) => [g.name, g.items.map((i) => i.name)])).toEqual([['B', [1, 3]], ['A', [2]]]);
  });

  it('a link row is named for where it opens and answers Enter and Space; others are plain', () => {
    const went = [];
    const go = (s, t) => went.push([s, t]);
    const link = healthRow({ name: HOSTILE, state: 'off', detail: HOSTILE, fix: 'Turn it on.', go: 'settings:privacy' }, go);
    expect(link.getAttribute('role')).toBe('link');
    expect(link.getAttribute('aria-label')).toBe(`${HOSTILE}: open Settings`);
    expect(link.textContent).toContain('Open Settings');
    expect(link.textContent).toContain('Fix Turn it on.');
    expect(link.querySelector('img')).toBeNull();
    for (const key of ['Enter', ' ', 'a']) link.dispatchEvent(new KeyboardEvent('keydown', { key }));
    expect(went).toEqual([['settings', 'privacy'], ['settings', 'privacy']]);
    const plain = healthRow({ name: 'X', state: 'gap', detail: '', go: 'telescope:x' }, go);
    expect(plain.getAttribute('role')).toBeNull();
    expect(plain.textContent).not.toContain('Open');
  });
});

const report = (over = {}) => ({
  checkedAt: '2026-12-15T10:00:00Z', gaps: 1, unknowns: 0, summary: 'One protection is configured but not in force.',
  elevated: true, settling: false,
  items: [{ group: 'Name resolution', name: 'The engine', state: 'gap', detail: 'not installed' }], ...over,
});

// A page with a Health method answering from `answers` in turn.
function page(answers, view = 'enforcement') {
  const state = { view, tab: {} };
  healthReport.set(NO_REPORT);
  const asked = [];
  const ctx = {
    call: async (m) => { asked.push(m); const a = answers.shift(); return a instanceof Error ? { ok: false, error: a.message } : { ok: true, value: a }; },
    render: () => { document.body.replaceChildren(enforcementView(state, ctx)); },
    go: () => {},
  };
  return { state, ctx, asked };
}
const settle = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };

describe('fetching', () => {
  afterEach(() => vi.useRealTimers());

  it('says when the report was read without administrator rights, above the cards', async () => {
    const { ctx } = page([report({ elevated: false })]);
    ctx.render();
    await settle();
    const text = document.body.textContent;
    expect(text.indexOf('Running without administrator rights')).toBeGreaterThan(text.indexOf('Gaps found'));
    expect(text.indexOf('Running without administrator rights')).toBeLessThan(text.indexOf('Name resolution'));
  });

  it('fetches on the first visit only; a failure hides the held report until a fetch succeeds', async () => {
    const { state, ctx, asked } = page([report(), new Error('the registry could not be read')]);
    ctx.render();
    expect(document.body.textContent).not.toContain('Nothing has been checked yet');
    expect(enforcementHead(state, ctx).subtitle).toBe('Read from this machine, not from the settings');
    await settle();
    expect(asked).toEqual(['Health']);
    expect(document.body.textContent).toContain('Gaps found');
    ctx.render();
    await settle();
    expect(asked).toEqual(['Health']);
    expect(enforcementHead(state, ctx).subtitle).toMatch(/^Checked /);
    enforcementHead(state, ctx).actions.click();
    await settle();
    expect(document.body.textContent).toContain('The check could not run');
    expect(document.body.textContent).not.toContain('Gaps found');
    expect(healthReport.get().report).not.toBeNull();
  });

  it('a failure with no report held stays on redraws, and opening the screen again asks again', async () => {
    const { ctx, asked } = page([new Error('no report'), report()]);
    ctx.render();
    await settle();
    ctx.render();
    await settle();
    expect(asked).toEqual(['Health']);
    expect(document.body.textContent).toContain('The check could not runno report');
    document.body.replaceChildren();
    ctx.render();
    await settle();
    expect(asked).toEqual(['Health', 'Health']);
    expect(document.body.textContent).toContain('Gaps found');
  });

  it.each([
    ['stays open', 'enforcement', 2], ['moved away', 'dashboard', 1],
  ])('while the engine starts, one re-check 6 s later when the screen %s', async (_, after, fetches) => {
    vi.useFakeTimers();
    const { state, ctx, asked } = page([report({ settling: true }), report({ settling: true }), report()]);
    ctx.render();
    await settle();
    state.view = after;
    await vi.advanceTimersByTimeAsync(RECHECK_MS - 1);
    expect(asked.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(RECHECK_MS * 5);
    expect(asked.length).toBe(fetches);
    expect(healthReport.get().recheck).toBe(false);
  });
});

describe('the setup summary', () => {
  it('shows on the first screen drawn after setup, for as long as it stays, and never again', () => {
    announceSetupDone(['Safe search is on.']);
    expect(setupDoneNow('setup')).toBeNull();
    expect(setupDoneNow('enforcement')).toEqual(['Safe search is on.']);
    expect(setupDoneNow('enforcement')).toEqual(['Safe search is on.']);
    expect(setupDoneNow('dashboard')).toBeNull();
    expect(setupDoneNow('enforcement')).toBeNull();
  });
});
