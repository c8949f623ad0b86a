// The frame's refresh against what the person does meanwhile, with the
// real frame over a program that answers when told: a dashboard read that
// set out before a save was written, a refresh answering while a button is
// held down or while a field is being typed in, the dashboard's elements
// across a refresh, and the models the frame follows drawn as they change.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => {
  const f = {
    handlers: {}, held: [], settings: { flag: 'old' },
    answers: { InitialView: 'recovery', Theme: 'light', Version: '1.0', SaveSettings: { ok: true } },
    // A Dashboard read answers at once, or is held when f.hold is set.
    async call(method, args) {
      if (method === 'SaveSettings') f.settings = JSON.parse(JSON.stringify(args.settings));
      if (method !== 'Dashboard') return f.answers[method] ?? null;
      f.reads = (f.reads || 0) + 1;
      const value = { settings: JSON.parse(JSON.stringify(f.settings)), service: f.service || { installed: true, running: true } };
      if (f.activity) value.activity = f.activity;
      if (!f.hold) return value;
      return new Promise((done) => { f.held.push(() => done(value)); });
    },
    on(name, fn) { f.handlers[name] = fn; },
    window: { minimise() {}, maximise() {}, close() {}, edges() {}, async maximised() { return false; } },
  };
  return f;
});
vi.mock('../bridge.js', () => ({ createBridge: () => fake }));

// Lets every answer already given run its course, timers included: timers
// fire in the order they are due, so one set now for 20 ms comes after
// every shorter one already set, however slow the machine.
const settle = () => new Promise((r) => { setTimeout(r, 20); });

let frame;
beforeAll(async () => {
  // The frame's own 5-second refresh would add reads of its own whenever a
  // busy machine stretched this file past five seconds; the tests call
  // poll() themselves, so that interval never fires here.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  document.body.innerHTML = '<div id="app"></div><div id="actionbar" hidden></div><div id="toasts"></div><dialog id="dialog"></dialog>';
  frame = await import('../main.js');
  await vi.waitFor(() => expect(document.body.dataset.ready).toBe('true'), { timeout: 20000, interval: 20 });
});
afterAll(() => vi.useRealTimers());

describe('the frame', () => {
  it('keeps a save on screen when a read that set out before it answers after', async () => {
    fake.hold = true;
    fake.handlers.focus();
    fake.hold = false;
    frame.saver.draft().flag = 'new';
    await frame.saver.save(false);
    expect(frame.state.dash.settings.flag).toBe('new');
    fake.held.shift()();
    await settle();
    expect(frame.state.dash.settings.flag).toBe('new');
  });

  it('draws a refresh landing mid-press around the pressed element, so its click still lands', async () => {
    const pressed = document.querySelector('.nav-item[data-screen="plans"]');
    pressed.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    fake.settings = { flag: 'changed elsewhere' };
    const polled = frame.poll();
    const readsBefore = fake.reads;
    await frame.poll(); // the next refresh, five seconds on, does not queue behind it
    await settle();
    expect(pressed.isConnected).toBe(true);
    pressed.dispatchEvent(new Event('pointerup', { bubbles: true }));
    // A browser runs the page's pending promises between the release and
    // the click it sends.
    for (let i = 0; i < 20; i++) await Promise.resolve();
    expect(pressed.isConnected).toBe(true);
    pressed.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(frame.state.view).toBe('plans');
    await polled;
    await settle();
    expect(frame.state.dash.settings.flag).toBe('changed elsewhere');
    expect(fake.reads - readsBefore).toBe(1);
  });

  it('leaves a field that took the keyboard while a refresh was read with its text and caret', async () => {
    await frame.switchTo('activity');
    fake.hold = true;
    fake.settings = { flag: 'read before typing' };
    const polled = frame.poll();
    await settle();
    const field = document.querySelector('#activity input[type="search"]');
    field.focus();
    field.value = 'half a wo';
    field.setSelectionRange(4, 4);
    fake.hold = false;
    fake.held.shift()();
    await polled;
    await settle();
    expect(field.isConnected).toBe(true);
    expect(document.activeElement).toBe(field);
    expect([field.value, field.selectionStart]).toEqual(['half a wo', 4]);
    expect(frame.state.dash.settings.flag).toBe('read before typing');
    field.blur();
    await frame.switchTo('recovery');
  });

  it('keeps the pressed element through a screen\'s own redraw, so the press still clicks', async () => {
    const ctx = frame.screenContext();
    const pressed = document.querySelector('.nav-item[data-screen="usage"]');
    pressed.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    ctx.render(); // its data arrived mid-press
    expect(pressed.isConnected).toBe(true);
    pressed.dispatchEvent(new Event('pointerup', { bubbles: true }));
    pressed.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(frame.state.view).toBe('usage');
    // The page itself is kept and drawn into.
    const drawn = document.querySelector('#page');
    ctx.render();
    expect(drawn.isConnected).toBe(true);
    await settle();
    await frame.switchTo('dashboard');
  });

  it('keeps every element of the dashboard through a refresh, and writes the news into them', async () => {
    await frame.switchTo('dashboard');
    const before = [...document.querySelectorAll('#app *')];
    const pill = document.querySelector('#pill');
    const pillText = pill.textContent;
    fake.service = { installed: true, running: false, state: 'stopped' };
    fake.settings = { flag: 'a refresh later' };
    await frame.poll();
    await settle();
    expect(frame.state.dash.settings.flag).toBe('a refresh later');
    expect(before.filter((n) => !n.isConnected).map((n) => n.outerHTML.slice(0, 80))).toEqual([]);
    expect(document.querySelector('#pill')).toBe(pill);
    expect(pill.textContent).not.toBe(pillText);
    expect(pill.className).toBe('pill bad');
    fake.service = null;
  });

  it('draws what the frame follows as it changes, with no redraw asked for', () => {
    const count = () => document.querySelector('.nav-item[data-screen="enforcement"] .nav-count');
    frame.healthReport.update({ report: { gaps: 2, items: [] } });
    expect(count().textContent).toBe('2');
    frame.updates.update({ update: { available: true, latest: '9.0' } });
    expect(document.querySelector('.brand .update-link')).not.toBe(null);
    frame.healthReport.update({ report: null });
    frame.updates.update({ update: null });
    expect([count(), document.querySelector('.update-link')]).toEqual([null, null]);
  });

  it('leaves the chart under the pointer as it is through a refresh of newer hours, and draws them once it leaves', async () => {
    const hours = (...totals) => totals.map((total) => ({ total, blocked: 1 }));
    fake.activity = hours(5, 9, 7);
    await frame.switchTo('dashboard');
    await frame.poll();
    await settle();
    const chart = document.querySelector('#chart .chart');
    const readout = (c) => [...c.querySelectorAll('.chart-read .figure, .chart-when')].map((n) => n.textContent);
    const plot = chart.querySelector('.chart-plot');
    plot.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 100 });
    plot.dispatchEvent(new MouseEvent('pointerenter', { clientX: 0 }));
    expect(readout(chart)).toEqual(['5', '1', '2 hours ago']);
    fake.activity = hours(5, 9, 7, 4);
    await frame.poll();
    await settle();
    expect(frame.state.dash.activity).toHaveLength(4);
    expect(document.querySelector('#chart .chart')).toBe(chart);
    expect(readout(chart)).toEqual(['5', '1', '2 hours ago']);
    expect(chart.querySelector('.chart-marks').hidden).toBe(false);
    plot.dispatchEvent(new MouseEvent('pointerleave'));
    const now = document.querySelector('#chart .chart');
    expect(now).not.toBe(chart);
    expect(readout(now)).toEqual(['4', '1', 'this hour']);
    fake.activity = null;
  });

  it('draws a refresh at once while a press is never released (a native menu took the release)', async () => {
    const pressed = document.querySelector('.nav-item[data-screen="focus"]');
    pressed.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    fake.settings = { flag: 'while held' };
    await frame.poll();
    expect(frame.state.dash.settings.flag).toBe('while held');
    expect(pressed.isConnected).toBe(true);
  });
});
