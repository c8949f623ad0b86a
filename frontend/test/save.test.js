// @vitest-environment node
// The save flow's timing and answers, against a fake program.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSaver, keyNeeded } from '../save.js';

function setup(answers = {}) {
  const calls = [];
  const bridge = {
    async call(method, args) {
      calls.push([method, args]);
      const a = answers[method];
      return typeof a === 'function' ? a(args) : a;
    },
  };
  const events = { toasts: [], labels: [], bar: 'hidden', shown: null, password: '' };
  const bar = {
    password: () => events.password,
    show: (x) => { events.bar = 'shown'; events.shown = x; },
    hide: () => { events.bar = 'hidden'; },
    markWrong: () => { events.marked = true; events.password = ''; },
    clearMark: () => { events.marked = false; },
  };
  const state = { dash: { settings: { filtering: { block: ['a.test'] }, protection: { password_hash: 'h' } } } };
  const saver = createSaver(state, bridge, {
    render() {}, toast: (k, t, b) => events.toasts.push([k, t, b]), bar: () => bar, reload: async () => {},
    label: (l) => events.labels.push(l),
  });
  return { calls, events, state, saver };
}

describe('the save flow', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('makes one quiet save of four flips within 600 ms, with the base it began from', async () => {
    const { calls, events, state, saver } = setup({ CheckChange: { reasons: [], delay: '' }, SaveSettings: { ok: true } });
    for (const v of [true, false, true, false]) {
      saver.draft().flag = v;
      saver.markDirty();
      await vi.advanceTimersByTimeAsync(300);
    }
    await vi.advanceTimersByTimeAsync(700);
    const saves = calls.filter((c) => c[0] === 'SaveSettings');
    expect(saves).toHaveLength(1);
    expect(saves[0][1].settings.flag).toBe(false);
    expect(saves[0][1].base).toEqual({ filtering: { block: ['a.test'] }, protection: { password_hash: 'h' } });
    expect(events.labels.at(-1)).toBe('saved');
    expect(state.draft).toBeNull();
    expect(state.dash.settings.flag).toBe(false);
  });

  it('holds a weakening change in the bar and writes it only when pressed with the password', async () => {
    const { calls, events, state, saver } = setup({
      CheckChange: { reasons: ['unblocks a.test'], delay: '' },
      SaveSettings: ({ password: pw }) => (pw === 'right' ? { ok: true } : { ok: false, wrongPassword: true }),
    });
    saver.draft().filtering.block = [];
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    expect(calls.some((c) => c[0] === 'SaveSettings')).toBe(false);
    expect(events.shown.message.title).toBe('This change needs confirming');
    expect(events.shown.key.label).toBe('Settings password');
    expect(events.shown.canSave).toBe(false);
    await saver.save(false);
    expect(events.toasts.at(-1)[1]).toBe('The settings password is needed');
    events.password = 'wrong';
    await saver.save(false);
    expect(events.toasts.at(-1)[1]).toBe('That password is not correct');
    expect(state.draft).not.toBeNull();
    events.password = 'right';
    await saver.save(false);
    expect(state.draft).toBeNull();
    expect(events.bar).toBe('hidden');
  });

  it('never raises a consent prompt on its own, and goes elevated when pressed', async () => {
    const { calls, events, saver } = setup({
      CheckChange: { reasons: [] }, SaveSettings: { needsElevation: true, error: 'writing settings needs administrator rights: access denied' },
      SaveSettingsElevated: { ok: true, restartRequired: ['listener.port'] },
    });
    saver.draft().x = 1;
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    expect(calls.map((c) => c[0])).toEqual(['CheckChange', 'SaveSettings']);
    expect(events.shown.message.title).toBe('This change needs permission');
    await saver.save(false);
    expect(calls.map((c) => c[0])).toEqual(['CheckChange', 'SaveSettings', 'SaveSettings', 'SaveSettingsElevated']);
    expect(events.toasts.map((t) => t[1])).toContain('Windows will ask for permission');
  });

  it('leaves no label behind when discarded while the check runs', async () => {
    let release;
    const { events, saver } = setup({ CheckChange: () => new Promise((r) => { release = r; }) });
    saver.draft().x = 1;
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    saver.discard();
    release({ reasons: [] });
    await vi.advanceTimersByTimeAsync(10);
    expect(events.labels.at(-1)).toBe('');
  });

  it.each([
    ['a pressed save overtaking the autosave', { ok: true }, 'Saved', false],
    ['a pressed save that waits out a delay', { ok: true, delayed: ['x'], delay: '24 hours' }, 'Saved, and waiting', false],
    ['a quiet save that waits out a delay', { ok: true, delayed: ['x'], delay: '24 hours' }, 'Saved, and waiting', true],
  ])('%s leaves no "Saving…" in the title bar', async (_, answer, toast, quiet) => {
    const { calls, events, saver } = setup({ CheckChange: { reasons: [] }, SaveSettings: answer });
    saver.draft().x = 1;
    saver.markDirty();
    if (quiet) await vi.advanceTimersByTimeAsync(700);
    else await saver.save(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls.filter((c) => c[0] === 'SaveSettings')).toHaveLength(1);
    expect(events.toasts.map((t) => t[1])).toContain(toast);
    expect(events.labels.at(-1)).toBe('');
  });

  it('keeps an edit made while a save is on its way, and saves it next', async () => {
    const written = [];
    const { calls, state, saver } = setup({
      CheckChange: { reasons: [] },
      SaveSettings: ({ settings: s }) => new Promise((done) => setTimeout(() => { written.push(JSON.parse(JSON.stringify(s))); done({ ok: true }); }, 1000)),
    });
    saver.draft().filtering.block.push('b.test');
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    expect(calls.filter((c) => c[0] === 'SaveSettings')).toHaveLength(1);
    saver.draft().filtering.block.push('c.test');
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(3000);
    expect(written.map((s) => s.filtering.block)).toEqual([['a.test', 'b.test'], ['a.test', 'b.test', 'c.test']]);
    expect(calls.filter((c) => c[0] === 'SaveSettings')[1][1].base.filtering.block).toEqual(['a.test', 'b.test']);
    expect(state.draft).toBeNull();
  });

  it('names what unlocks a change', () => {
    expect(keyNeeded({ protection: { partner: { key: 'k', name: 'Sam' }, password_hash: 'h' } }).label).toBe("Code from Sam's phone");
    expect(keyNeeded({ protection: { partner: { key: 'k', name: ' ' } } }).missing).toBe("The code from your partner's phone is needed");
    expect(keyNeeded({ protection: {} })).toBeNull();
  });
});
