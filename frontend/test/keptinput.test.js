// A field drawn anew keeps what was being typed, its focus and its caret;
// a text that was added is gone from the next drawing, a refused one stays.
import { describe, expect, it } from 'vitest';
import { keptInput, submitter } from '../keptinput.js';

function draw(key) {
  const input = keptInput(key, { 'aria-label': key });
  document.body.replaceChildren(input);
  return input;
}

const settle = () => new Promise((r) => { queueMicrotask(r); });

describe('a kept field', () => {
  it('keeps its text, focus and caret through a redraw', async () => {
    const first = draw('site');
    first.focus();
    first.value = 'examp';
    first.dispatchEvent(new Event('input'));
    first.setSelectionRange(2, 3);
    const second = draw('site');
    await settle();
    expect(second).not.toBe(first);
    expect(second.value).toBe('examp');
    expect(document.activeElement).toBe(second);
    expect([second.selectionStart, second.selectionEnd]).toEqual([2, 3]);
  });

  it('keeps a path typed with an id and its own input handler', async () => {
    const seen = [];
    const attrs = { id: 'entry', oninput: (e) => seen.push(e.target.value) };
    const first = keptInput('entry', attrs);
    document.body.replaceChildren(first);
    first.focus();
    first.value = 'C:\\Gam';
    first.dispatchEvent(new Event('input'));
    first.setSelectionRange(3, 3);
    const second = keptInput('entry', attrs);
    document.body.replaceChildren(second);
    await settle();
    expect(second.value).toBe('C:\\Gam');
    expect(second.id).toBe('entry');
    expect(document.activeElement).toBe(second);
    expect(second.selectionStart).toBe(3);
    expect(seen).toEqual(['C:\\Gam']);
  });

  it('takes no focus it did not have', async () => {
    const other = document.createElement('input');
    document.body.append(other);
    other.focus();
    const input = keptInput('quiet', {});
    document.body.append(input);
    await settle();
    expect(document.activeElement).toBe(other);
  });

  it.each([[true, ''], [false, 'not a site']])('an add answering %s leaves "%s" for the next drawing', async (ok, want) => {
    const key = `add-${ok}`;
    const input = draw(key);
    input.value = 'not a site';
    input.dispatchEvent(new Event('input'));
    let during = null;
    const add = submitter(key, async () => { during = draw(key).value; return ok; });
    expect(await add('not a site')).toBe(ok);
    expect(during).toBe('');
    expect(draw(key).value).toBe(want);
  });
});

describe('the plan editor redrawn while a site is being typed', () => {
  it('still holds the text and the keyboard', async () => {
    const { plansView } = await import('../plansview.js');
    const plan = { id: 'plan-1', name: 'Work', on: true, groups: [], sites: [], apps: [], when: 'always', windows: [] };
    const state = { dash: { settings: { plans: [plan] }, plans: [] }, draft: null, tab: {}, catalog: { groups: [] }, planOpen: 'plan-1' };
    const ctx = { saver: { draft: () => state.dash.settings, markDirty() {} }, render() {}, call: async () => ({ ok: true }), toast() {}, go() {} };
    const redraw = () => { document.body.replaceChildren(plansView(state, ctx)); return document.querySelector('input[aria-label="Website to add"]'); };
    const field = redraw();
    field.focus();
    field.value = 'reddit.co';
    field.dispatchEvent(new Event('input'));
    const again = redraw();
    await settle();
    expect(again.value).toBe('reddit.co');
    expect(document.activeElement).toBe(again);
  });
});

describe('the activity filter redrawn while a name is being typed', () => {
  it('still holds the text, the keyboard and its table', async () => {
    const { activityView } = await import('../activity.js');
    const state = { log: [{ time: '10:00', domain: 'blocked.test', action: 'block', list: '', elapsed: '1 ms', count: 1 }], logReading: true };
    const ctx = { call: async () => ({ ok: true, value: [] }), render() {}, go() {} };
    const redraw = () => { document.body.replaceChildren(activityView(state, ctx)); return document.querySelector('input[aria-label="Filter by domain or list"]'); };
    const field = redraw();
    field.focus();
    field.value = 'BLOCKED.t';
    field.dispatchEvent(new Event('input'));
    const again = redraw();
    await settle();
    expect(again.value).toBe('BLOCKED.t');
    expect(document.activeElement).toBe(again);
    again.value = 'BLOCKED.tzzz';
    again.dispatchEvent(new Event('input'));
    expect(document.querySelector('#log-table strong').textContent).toBe('Nothing matches that filter');
  });
});
