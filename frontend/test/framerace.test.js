// The frame's refresh against what the person does meanwhile, with the
// real frame over a program that answers when told: a dashboard read that
// set out before a save was written, and a refresh answering while a
// button is held down.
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
      const value = { settings: JSON.parse(JSON.stringify(f.settings)), service: { installed: true, running: true } };
      if (!f.hold) return value;
      return new Promise((done) => { f.held.push(() => done(value)); });
    },
    on(name, fn) { f.handlers[name] = fn; },
    window: { minimise() {}, maximise() {}, close() {} },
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

  it('draws the refresh only once a held button is let go, after its click', async () => {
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

  it('holds a refresh that set out before a field took the keyboard', async () => {
    fake.hold = true;
    fake.settings = { flag: 'read before typing' };
    const polled = frame.poll();
    await settle();
    const field = document.createElement('input');
    document.querySelector('#page').append(field);
    field.focus();
    field.value = 'half a wo';
    fake.hold = false;
    fake.held.shift()();
    await polled;
    await settle();
    expect(field.isConnected).toBe(true);
    expect(document.activeElement).toBe(field);
    field.remove();
    await frame.poll();
    expect(frame.state.dash.settings.flag).toBe('read before typing');
  });

  it('holds a screen\'s own redraw while a button is down, so the press still clicks', async () => {
    const ctx = frame.screenContext();
    const pressed = document.querySelector('.nav-item[data-screen="usage"]');
    pressed.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    ctx.render(); // its data arrived mid-press
    expect(pressed.isConnected).toBe(true);
    pressed.dispatchEvent(new Event('pointerup', { bubbles: true }));
    pressed.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(frame.state.view).toBe('usage');
    // Drawn once the press is over; what a click draws is drawn at once.
    const drawn = document.querySelector('#page');
    ctx.render();
    expect(drawn.isConnected).toBe(false);
    await settle();
    await frame.switchTo('dashboard');
  });

  it('lets the refresh go once a move shows no button down, a release it never heard of', async () => {
    const { untilReleased } = await import('../pointerhold.js');
    window.dispatchEvent(new Event('pointerdown'));
    let free = false;
    untilReleased().then(() => { free = true; });
    window.dispatchEvent(new MouseEvent('pointermove', { buttons: 1 }));
    await settle();
    expect(free).toBe(false);
    window.dispatchEvent(new MouseEvent('pointermove', { buttons: 0 }));
    await settle();
    expect(free).toBe(true);
  });
});
