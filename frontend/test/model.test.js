// The page's small models: a screen following them is drawn again on each
// change while it is showing, and not otherwise.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createModel, redrawOn } from '../model.js';
import { pauseFor, pausing } from '../pausing.js';
import { restartAfter, restartNeeded } from '../restartwait.js';

describe('a screen following models', () => {
  it('is drawn again on a change of any of them, only while it shows and once it has named its redraw', () => {
    const a = createModel(1);
    const b = createModel('x');
    let showing = true;
    const drawn = [];
    const follow = redrawOn([a, b], () => showing);
    a.set(2);
    expect(drawn).toEqual([]);
    follow(() => drawn.push([a.get(), b.get()]));
    a.set(3);
    b.set('y');
    b.set('y');
    showing = false;
    a.set(4);
    expect(drawn).toEqual([[3, 'x'], [3, 'y']]);
  });
});

describe('the pause or resume under way', () => {
  afterEach(() => vi.useRealTimers());

  it('is busy from the press until the reloaded record is drawn, and says so once it is slow', async () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="toasts"></div>';
    let answer;
    const bridge = { call: () => new Promise((done) => { answer = () => done({ ok: true }); }) };
    const seen = [];
    const reload = async () => { seen.push(['reload', pausing.get()]); };
    const run = pauseFor({ dash: { settings: {} } }, bridge, 0, { reload });
    expect(pausing.get()).toEqual({ kind: 'resume', slow: false });
    await pauseFor({}, bridge, 15, { reload });
    await vi.advanceTimersByTimeAsync(1500);
    expect(pausing.get()).toEqual({ kind: 'resume', slow: true });
    answer();
    await run;
    expect(seen).toEqual([['reload', { kind: 'resume', slow: true }]]);
    expect(pausing.get()).toBe(null);
  });
});

describe('the settings waiting for a restart', () => {
  it.each([
    [['listener.port'], ['listener.port']], [[], null], [undefined, null],
  ])('a save answering %j leaves %j waiting', (required, keys) => {
    restartNeeded.set({ keys: ['before'], busy: false });
    restartAfter(required);
    expect(restartNeeded.get()).toEqual({ keys, busy: false });
  });
});
