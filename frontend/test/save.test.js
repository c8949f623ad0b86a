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
    const { calls, events, state, saver } = setup({ SaveSettings: { ok: true, outcome: 'written' } });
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
    expect(saves[0][1].askFirst).toBe(true);
    expect(calls.map((c) => c[0])).toEqual(['SaveSettings']);
    expect(events.labels.at(-1)).toBe('saved');
    expect(state.draft).toBeNull();
    expect(state.dash.settings.flag).toBe(false);
  });

  it('holds a weakening change in the bar and writes it only when pressed with the password', async () => {
    const { calls, events, state, saver } = setup({
      SaveSettings: ({ password: pw, askFirst }) => {
        if (askFirst) return { ok: false, outcome: 'toConfirm', secret: 'password', weakens: ['unblocks a.test'], delay: '' };
        return pw === 'right' ? { ok: true, outcome: 'written' } : { ok: false, outcome: 'wrongSecret', wrongPassword: true, secret: 'password' };
      },
    });
    saver.draft().filtering.block = [];
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    expect(calls.map((c) => [c[0], c[1].askFirst])).toEqual([['SaveSettings', true]]);
    expect(events.shown.message.title).toBe('This change needs confirming');
    expect(events.shown.message.body).toBe('It weakens protection: unblocks a.test');
    expect(events.shown.key.label).toBe('Settings password');
    expect(events.shown.canSave).toBe(false);
    await saver.save(false);
    expect(events.toasts.at(-1)[1]).toBe('The settings password is needed');
    expect(calls).toHaveLength(1);
    events.password = 'wrong';
    await saver.save(false);
    expect(events.toasts.at(-1)[1]).toBe('That password is not correct');
    expect(state.draft).not.toBeNull();
    events.password = 'right';
    await saver.save(false);
    expect(state.draft).toBeNull();
    expect(events.bar).toBe('hidden');
    expect(calls.map((c) => [c[0], c[1].password, c[1].askFirst])).toEqual([
      ['SaveSettings', '', true], ['SaveSettings', 'wrong', false], ['SaveSettings', 'right', false]]);
  });

  it("asks for the partner's code when the answer names it", async () => {
    const { events, state, saver } = setup({
      SaveSettings: { ok: false, outcome: 'toConfirm', secret: 'partner', weakens: ['unblocks a.test'], delay: '1 hour' },
    });
    state.dash.settings.protection = { partner: { key: 'k', name: 'Sam' } };
    saver.draft().filtering.block = [];
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    expect(events.shown.key.label).toBe("Code from Sam's phone");
    expect(events.shown.message.body).toBe('It weakens protection, so it will wait 1 hour: unblocks a.test');
  });

  it('shows a held save as held from its one answer', async () => {
    const { calls, events, state, saver } = setup({
      SaveSettings: { ok: true, outcome: 'held', delayed: ['x'], delay: '1 hour', heldUntil: '2030-01-01T00:00:00Z' },
    });
    saver.draft().x = 1;
    await saver.save(false);
    expect(calls.map((c) => c[0])).toEqual(['SaveSettings']);
    expect(events.toasts.at(-1)).toEqual(['warn', 'Saved, and waiting', 'It weakens protection, so it takes effect in 1 hour.']);
    expect(state.draft).toBeNull();
  });

  it('never raises a consent prompt on its own, and goes elevated when pressed', async () => {
    const { calls, events, saver } = setup({
      SaveSettings: { outcome: 'needsElevation', needsElevation: true, error: 'writing settings needs administrator rights: access denied' },
      SaveSettingsElevated: { ok: true, outcome: 'written', restartRequired: ['listener.port'] },
    });
    saver.draft().x = 1;
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    expect(calls.map((c) => c[0])).toEqual(['SaveSettings']);
    expect(events.shown.message.title).toBe('This change needs permission');
    await saver.save(false);
    expect(calls.map((c) => c[0])).toEqual(['SaveSettings', 'SaveSettings', 'SaveSettingsElevated']);
    expect(events.toasts.map((t) => t[1])).toContain('Windows will ask for permission');
  });

  it('leaves no label behind when discarded while the quiet save runs', async () => {
    let release;
    const { events, saver } = setup({ SaveSettings: () => new Promise((r) => { release = r; }) });
    saver.draft().x = 1;
    saver.markDirty();
    await vi.advanceTimersByTimeAsync(700);
    saver.discard();
    release({ outcome: 'toConfirm', weakens: ['x'] });
    await vi.advanceTimersByTimeAsync(10);
    expect(events.labels.at(-1)).toBe('');
    expect(events.bar).toBe('hidden');
  });

  it.each([
    ['a pressed save overtaking the autosave', { ok: true }, 'Saved', false],
    ['a pressed save that waits out a delay', { ok: true, delayed: ['x'], delay: '24 hours' }, 'Saved, and waiting', false],
    ['a quiet save that waits out a delay', { ok: true, delayed: ['x'], delay: '24 hours' }, 'Saved, and waiting', true],
  ])('%s leaves no "Saving…" in the title bar', async (_, answer, toast, quiet) => {
    const { calls, events, saver } = setup({ SaveSettings: answer });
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
