// The page drawn again in place: a field keeps what is being typed, its
// focus and its caret; what was added leaves the field, what was refused
// stays; a field follows the program only when the program's own value
// changes; a part holding its own elements is kept while built the same.
import { describe, expect, it } from 'vitest';
import { el } from '../dom.js';
import { live, patch } from '../patch.js';
import { submitOnEnter } from '../pickers.js';

const field = (attrs = {}) => el('div', { class: 'form' }, el('input', { type: 'text', 'aria-label': 'entry', ...attrs }));

function draw(attrs) {
  patch(document.body, field(attrs));
  return document.querySelector('input[aria-label="entry"]');
}

const settle = () => new Promise((r) => { queueMicrotask(r); });

describe('a field drawn again', () => {
  it('keeps its text, focus and caret through a redraw', async () => {
    document.body.replaceChildren();
    const first = draw();
    first.focus();
    first.value = 'examp';
    first.dispatchEvent(new Event('input'));
    first.setSelectionRange(2, 3);
    const second = draw();
    await settle();
    expect(second).toBe(first);
    expect(second.value).toBe('examp');
    expect(document.activeElement).toBe(second);
    expect([second.selectionStart, second.selectionEnd]).toEqual([2, 3]);
  });

  it('keeps a path typed with an id and hears it through the newest handler once', async () => {
    document.body.replaceChildren();
    const seen = [];
    const first = draw({ id: 'entry', oninput: (e) => seen.push(['first', e.target.value]) });
    first.focus();
    first.value = 'C:\\Gam';
    first.setSelectionRange(3, 3);
    const second = draw({ id: 'entry', oninput: (e) => seen.push(['second', e.target.value]) });
    second.dispatchEvent(new Event('input'));
    await settle();
    expect(second.value).toBe('C:\\Gam');
    expect(second.id).toBe('entry');
    expect(document.activeElement).toBe(second);
    expect(second.selectionStart).toBe(3);
    expect(seen).toEqual([['second', 'C:\\Gam']]);
  });

  it('takes no focus it did not have', async () => {
    document.body.replaceChildren();
    const other = document.createElement('input');
    document.body.append(other);
    other.focus();
    patch(document.body, [other, field()]);
    await settle();
    expect(document.activeElement).toBe(other);
  });

  it.each([[true, ''], [false, 'not a site']])('an add answering %s leaves "%s" in the field', async (ok, want) => {
    document.body.replaceChildren();
    let during = null;
    const add = async () => { during = draw({ onkeydown: submitOnEnter(add) }).value; return ok; };
    const input = draw({ onkeydown: submitOnEnter(add) });
    input.value = 'not a site';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await new Promise((r) => { setTimeout(r, 0); });
    expect(during).toBe('not a site');
    expect(draw({ onkeydown: submitOnEnter(add) }).value).toBe(want);
  });

  it('keeps the field being typed in when a notice appears above it', () => {
    document.body.replaceChildren();
    const page = (notice) => el('main', {}, notice && el('div', { class: 'alert bad' }, el('strong', { text: 'That is not a program' })),
      el('div', { class: 'tabs' }, el('button', { type: 'button', text: 'Rules' })), field());
    patch(document.body, page(false));
    const input = document.querySelector('input[aria-label="entry"]');
    input.focus();
    input.value = 'C:\\Gam';
    patch(document.body, page(true));
    expect(document.querySelector('input[aria-label="entry"]')).toBe(input);
    expect([input.value, document.activeElement === input]).toEqual(['C:\\Gam', true]);
    expect(document.querySelector('main').firstChild.className).toBe('alert bad');
    patch(document.body, page(false));
    expect(document.querySelector('input[aria-label="entry"]')).toBe(input);
    expect(document.querySelectorAll('.alert')).toHaveLength(0);
    input.blur();
  });

  it('follows the program\'s value when it changes, unless the field has the keyboard', () => {
    document.body.replaceChildren();
    const input = draw({ value: 'Work' });
    input.value = 'Wor';
    expect(draw({ value: 'Work' }).value).toBe('Wor');
    expect(draw({ value: 'Evenings' }).value).toBe('Evenings');
    input.focus();
    input.value = 'Even';
    expect(draw({ value: 'Weekends' }).value).toBe('Even');
    input.blur();
  });
});

describe('a part holding its own elements', () => {
  it('is kept while built the same and swapped whole when not', () => {
    document.body.replaceChildren();
    const part = (n) => {
      const figure = el('span', { text: String(n) });
      return el('div', { 'data-whole': true, class: 'part' }, figure, el('button', { type: 'button', onclick: () => { figure.textContent = 'pointed'; } }));
    };
    patch(document.body, part(1));
    const kept = document.querySelector('.part');
    kept.querySelector('button').click();
    patch(document.body, part(1));
    expect(document.querySelector('.part')).toBe(kept);
    expect(kept.textContent).toBe('pointed');
    patch(document.body, part(2));
    expect(document.querySelector('.part')).not.toBe(kept);
    expect(document.querySelector('.part').textContent).toBe('2');
  });

  it('reaches the element on the page from the one it built', () => {
    document.body.replaceChildren();
    patch(document.body, field({ id: 'x' }));
    const built = field({ id: 'x' });
    patch(document.body, built);
    expect(live(built.firstChild)).toBe(document.getElementById('x'));
  });
});

describe('the plan editor redrawn while a site is being typed', () => {
  it('still holds the text and the keyboard', async () => {
    const { planPage, plansView } = await import('../plansview.js');
    planPage.set({ open: 'plan-1', adding: false });
    const plan = { id: 'plan-1', name: 'Work', on: true, groups: [], sites: [], apps: [], when: 'always', windows: [] };
    const state = { dash: { settings: { plans: [plan] }, plans: [] }, draft: null, tab: {}, catalog: { groups: [] } };
    const ctx = { saver: { draft: () => state.dash.settings, markDirty() {} }, render() {}, call: async () => ({ ok: true }), toast() {}, go() {} };
    const redraw = () => { patch(document.body, plansView(state, ctx)); return document.querySelector('input[aria-label="Website to add"]'); };
    document.body.replaceChildren();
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
    const { activityView, log } = await import('../activity.js');
    log.set({ rows: [{ time: '10:00', domain: 'blocked.test', action: 'block', list: '', elapsed: '1 ms', count: 1 }], reading: true });
    const state = {};
    const ctx = { call: async () => ({ ok: true, value: [] }), render() {}, go() {} };
    const redraw = () => { patch(document.body, activityView(state, ctx)); return document.querySelector('input[aria-label="Filter by domain or list"]'); };
    document.body.replaceChildren();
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
