// The maker's feeds as the page reads them (at its start and every 30
// minutes, whatever screen is open) and the urgent messages as the frame's
// banners.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { messages, READ_EVERY_MS, startFeeds } from '../feeds.js';
import { hasLink, urgentAlerts } from '../messages.js';
import { updates } from '../updatedata.js';

const atStart = updates.get();
afterEach(() => {
  vi.useRealTimers();
  updates.set(atStart);
  messages.set([]);
  window.localStorage.clear();
});

describe('the feeds', () => {
  it('are read at the start and again every 30 minutes, a failure leaving none known', async () => {
    vi.useFakeTimers();
    const calls = [];
    let answers = { GetUpdate: { ok: true, value: { available: true, latest: '1.0.2' } }, Messages: { ok: true, value: [{ id: 'a', level: 'urgent', title: 'A' }] } };
    const call = async (m) => { calls.push(m); return answers[m]; };
    await startFeeds('1.0.1', { call, toast() {} });
    expect(calls).toEqual(['GetUpdate', 'Messages']);
    expect(updates.get().update.latest).toBe('1.0.2');
    expect(messages.get().map((m) => m.id)).toEqual(['a']);
    answers = { GetUpdate: { ok: false, error: 'no' }, Messages: { ok: false, error: 'no' } };
    await vi.advanceTimersByTimeAsync(READ_EVERY_MS - 1000);
    expect(calls.length).toBe(2, 'not before 30 minutes');
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toEqual(['GetUpdate', 'Messages', 'GetUpdate', 'Messages']);
    expect([updates.get().update, messages.get()]).toEqual([null, []]);
  });

  it.each([
    ['an older version last', '1.0.0', ['Brisel is updated to 1.0.1']],
    ['the same version last', '1.0.1', []],
    ['a first start', null, []],
    ['a newer version last', '1.0.2', []],
  ])('after %s says it was updated only when it was', async (_, last, want) => {
    if (last !== null) window.localStorage.setItem('brisel.version.last', last);
    const toasts = [];
    await startFeeds('1.0.1', { call: async () => ({ ok: true, value: [] }), toast: (kind, title) => toasts.push(title) }, 1e9);
    expect(toasts).toEqual(want);
    expect(window.localStorage.getItem('brisel.version.last')).toBe('1.0.1');
  });
});

describe('the urgent banners', () => {
  const HOSTILE = '<img src=x onerror="window.__pwned=1">';
  const list = [
    { id: 'i', level: 'info', title: 'Info' },
    { id: 'u1', level: 'urgent', title: HOSTILE, body: '<b>body</b>', link: 'https://brisel.app/u1', linkText: 'Read it' },
    { id: 'u2', level: 'urgent', title: 'No link' },
  ];

  it('show each urgent message as text, with no close button and its link by its id', () => {
    const opened = [];
    const node = urgentAlerts(list, (id) => opened.push(id));
    const alerts = [...node.querySelectorAll('.alert.urgent')];
    expect(alerts.map((a) => a.querySelector('strong').textContent)).toEqual([HOSTILE, 'No link']);
    expect(node.querySelector('img, b')).toBe(null);
    expect(alerts[0].querySelector('p').textContent).toBe('<b>body</b>');
    expect([...node.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Read it']);
    node.querySelector('button').click();
    expect(opened).toEqual(['u1']);
    expect(window.__pwned).toBe(undefined);
  });

  it('are not drawn with no urgent message', () => expect(urgentAlerts([list[0]], () => {})).toBe(false));

  it.each([
    ['an https address', 'https://brisel.app/news', true],
    ['plain http', 'http://brisel.app/news', false],
    ['a script address', 'javascript:alert(1)', false],
    ['https with no host', 'https://', false],
    ['a relative path', '/news', false],
    ['none', undefined, false],
    ['not text', { href: 'https://brisel.app' }, false],
  ])('offer a link for %s: %s', (_, link, want) => expect(hasLink({ link })).toBe(want));
});
