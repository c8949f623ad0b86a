// The focus timer's arithmetic and start screen: how many blocks each
// rhythm allows, the remembered pick, the clock face, lengths and ends in
// words, the phase in force, and the start screen in jsdom.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clockText, fitPick, focusMinutes, focusNow, hardMomentUntil, joinWords, maxBlocks, minutesText, readPick, rhythmOf, untilWords,
} from '../focuslogic.js';
import { start, startScreen } from '../focusstart.js';

describe('rhythms and blocks', () => {
  it.each([
    // rhythm, blocks, session minutes
    ['classic', 1, 25], ['classic', 4, 4 * 25 + 3 * 5], ['classic', 5, 5 * 25 + 3 * 5 + 15], ['classic', 8, 8 * 25 + 6 * 5 + 15],
    ['long', 8, 8 * 50 + 6 * 10 + 20], ['deep', 6, 6 * 90 + 4 * 20 + 30], ['deep', 7, 7 * 90 + 5 * 20 + 30],
  ])('%s with %i blocks lasts %i minutes', (id, blocks, minutes) => {
    expect(focusMinutes(rhythmOf(id), blocks)).toBe(minutes);
  });

  it.each([['classic', 8], ['long', 8], ['deep', 6]])('%s allows at most %i blocks within twelve hours', (id, most) => {
    expect(maxBlocks(rhythmOf(id))).toBe(most);
    expect(focusMinutes(rhythmOf(id), most)).toBeLessThanOrEqual(720);
  });

  it('a pick remembered from Classic is lowered to what Deep allows', () => {
    expect(fitPick({ preset: 'deep', blocks: 8 })).toEqual({ preset: 'deep', blocks: 6 });
    expect(fitPick({ preset: 'long', blocks: 8 })).toEqual({ preset: 'long', blocks: 8 });
  });

  it.each([
    ['absent', null, { preset: 'classic', blocks: 4 }],
    ['unreadable', '{preset:', { preset: 'classic', blocks: 4 }],
    ['unknown rhythm', '{"preset":"sprint","blocks":3}', { preset: 'classic', blocks: 3 }],
    ['no blocks', '{"preset":"long","blocks":0}', { preset: 'long', blocks: 4 }],
    ['too many blocks', '{"preset":"long","blocks":9}', { preset: 'long', blocks: 4 }],
    ['half a block', '{"preset":"deep","blocks":2.5}', { preset: 'deep', blocks: 4 }],
    ['blocks as text', '{"preset":"deep","blocks":"2"}', { preset: 'deep', blocks: 4 }],
    ['not an object', '7', { preset: 'classic', blocks: 4 }],
    ['good', '{"preset":"deep","blocks":2}', { preset: 'deep', blocks: 2 }],
  ])('stored pick %s', (_, text, want) => {
    expect(readPick(text)).toEqual(want);
  });
});

describe('words and figures', () => {
  it.each([
    [0, '00:00'], [-5000, '00:00'], [1, '00:01'], [999, '00:01'], [1000, '00:01'], [59001, '01:00'],
    [25 * 60000, '25:00'], [3599000, '59:59'], [3600000, '1:00:00'], [5400000 + 7000, '1:30:07'],
  ])('clock face for %i ms is %s', (left, want) => {
    expect(clockText(left)).toBe(want);
  });

  it.each([[5, '5 min'], [59, '59 min'], [60, '1 h'], [100, '1 h 40 min'], [720, '12 h']])('%i minutes in words: %s', (m, want) => {
    expect(minutesText(m)).toBe(want);
  });

  const now = new Date(2026, 11, 15, 22, 10); // a Tuesday evening, local time
  it.each([
    ['later today', new Date(2026, 11, 15, 23, 10), '23:10'],
    ['one hour into tomorrow', new Date(2026, 11, 16, 0, 5), '00:05 tomorrow'],
    ['tomorrow morning', new Date(2026, 11, 16, 7, 30), '07:30 tomorrow'],
    ['this time tomorrow', new Date(2026, 11, 16, 22, 10), '22:10 tomorrow'],
    ['three days away', new Date(2026, 11, 18, 7, 30), '07:30 on Friday'],
  ])('an end %s reads %s', (_, end, want) => {
    expect(untilWords(end, now)).toBe(want);
  });

  const dash = (until) => ({ settings: { protection: { hard_moment_until: until } } });
  it.each([
    ['none set', undefined, false], ['in the past', new Date(now.getTime() - 60000).toISOString(), false],
    ['an hour away', new Date(now.getTime() + 3600000).toISOString(), true],
    ['exactly 48 hours away', new Date(now.getTime() + 48 * 3600000).toISOString(), true],
    ['more than 48 hours away', new Date(now.getTime() + 49 * 3600000).toISOString(), false],
    ['unreadable', 'soon', false],
  ])('a hard moment %s is in force: %s', (_, until, want) => {
    expect(!!hardMomentUntil(dash(until), now)).toBe(want);
  });

  it.each([[['Social'], 'Social'], [['social', 'Video'], 'Social and video'], [['Social', 'Video', 'Games'], 'Social, video and games']])(
    '%j joined: %s', (names, want) => { expect(joinWords(names)).toBe(want); });
});

describe('the phase in force', () => {
  const at = (m) => new Date(Date.UTC(2026, 0, 1, 9, m)).toISOString();
  const plan = [
    { kind: 'work', round: 1, from: at(0), to: at(25) },
    { kind: 'break', round: 1, from: at(25), to: at(30) },
    { kind: 'work', round: 2, from: at(30), to: at(55) },
  ];
  it.each([
    ['before the start', at(0) - 1, null], ['at the start', at(0), 'work:1'], ['the last moment of work', Date.parse(at(25)) - 1, 'work:1'],
    ['the break begins', at(25), 'break:1'], ['the last block', at(40), 'work:2'], ['at the end', at(55), null],
  ])('%s', (_, now, want) => {
    const p = focusNow(plan, typeof now === 'number' ? now : Date.parse(now));
    expect(p ? `${p.kind}:${p.round}` : null).toBe(want);
  });
  it('no plan, no phase', () => { expect(focusNow(undefined, Date.now())).toBeNull(); });
});

describe('the start screen', () => {
  const GROUPS = ['social', 'video', 'games', 'shopping', 'food'].map((id) => ({ id, name: id[0].toUpperCase() + id.slice(1), description: `<b>${id}</b>` }));
  let calls;
  const draw = (settingsGroups, pickText) => {
    if (pickText === undefined) localStorage.removeItem('brisel.focus.pick'); else localStorage.setItem('brisel.focus.pick', pickText);
    start.pick = null;
    const state = { draft: null, dash: { groups: GROUPS, focus: { groups: ['social', 'video'] }, settings: { focus: { groups: settingsGroups } } } };
    calls = [];
    const ctx = {
      saver: { draft: () => (state.draft ||= structuredClone(state.dash.settings)), markDirty: () => calls.push('dirty') },
      render: () => calls.push('render'), toast: (...a) => calls.push(['toast', ...a]), go: () => {}, call: async () => ({ ok: true, value: { ok: true } }),
    };
    const root = document.createElement('div');
    document.body.replaceChildren(root);
    root.append(startScreen(state, ctx));
    return { root, state };
  };
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it('Deep with 8 blocks remembered shows 6 as the most and stores 6', () => {
    const { root } = draw([], '{"preset":"deep","blocks":8}');
    expect(root.querySelector('.stepper-value').textContent).toBe('6');
    expect(root.querySelectorAll('.dots .dot')).toHaveLength(6);
    expect(root.querySelector('[aria-label="One block more"]').disabled).toBe(true);
    expect(root.querySelector('[aria-label="One block more"]').title).toBe('Twelve hours is the longest a session runs');
    expect(JSON.parse(localStorage.getItem('brisel.focus.pick'))).toEqual({ preset: 'deep', blocks: 6 });
    expect(root.textContent).toContain('A 30-minute break comes after every fourth block.');
    expect(root.textContent).toContain('6 blocks of 90 minutes, 20-minute breaks between · 9 h of focus');
  });

  it('without stored categories the engine\'s are held; descriptions stay text', () => {
    const { root } = draw([]);
    expect([...root.querySelectorAll('.chip.on')].map((c) => c.dataset.group)).toEqual(['social', 'video']);
    expect(root.querySelector('.chip b')).toBeNull();
    expect(root.querySelector('.session-line').textContent).toBe('4 blocks of 25 minutes, 5-minute breaks between · 1 h 40 min of focus');
  });

  it('a chip toggles the draft; the only one left is refused', () => {
    const { root, state } = draw(['games']);
    root.querySelector('[data-group="food"]').click();
    expect(state.draft.focus.groups).toEqual(['games', 'food']);
    expect(calls).toEqual(['dirty']);
    const only = draw(['games']);
    only.root.querySelector('[data-group="games"]').click();
    expect(only.state.draft).toBeNull();
    expect(calls).toEqual([['toast', 'warn', 'Leave at least one', 'A session with nothing to block is just a clock.']]);
  });

  it('one block reads as one', () => {
    const { root } = draw([], '{"preset":"long","blocks":1}');
    expect(root.querySelector('.session-line').textContent).toBe('One block of 50 minutes · 50 min of focus');
  });
});

describe('the hard moment started', () => {
  it.each([['dashboard', ['reload', 'go:calm']], ['calm', ['reload']]])('started from %s: the calm page is gone to only when not already open, so its wave is drawn once', async (view, want) => {
    const { openHardMoment } = await import('../hardmoment.js');
    const d = document.createElement('dialog');
    d.id = 'dialog';
    d.showModal = () => { d.open = true; };
    d.close = () => { d.open = false; };
    document.body.replaceChildren(d);
    const seen = [];
    const state = { view, dash: null };
    const ctx = {
      call: async () => ({ ok: true, value: { ok: true } }),
      reload: async () => { seen.push('reload'); },
      go: (s) => { seen.push(`go:${s}`); state.view = s; },
    };
    openHardMoment(state, ctx);
    d.querySelector('button.primary').click();
    // waitFor gives up after one second by default, which a busy machine can take.
    await vi.waitFor(() => expect(seen.at(-1)).toBe(want.at(-1)), { timeout: 20000, interval: 20 });
    await new Promise((r) => { setTimeout(r, 20); });
    expect(seen).toEqual(want);
  });
});
