// The front-end's pure helpers and its one wall against outside markup.
import { describe, expect, it } from 'vitest';
import { compact, constMarkup, deltaOf, el, sentence } from '../dom.js';
import { axisHours, hoursAgo, nearestBucket, niceScale, spline } from '../charts.js';
import { hourChart } from '../hourchart.js';
import { switchEl } from '../ui.js';
import { icon, ICON_NAMES } from '../icons.js';
import { resolveView } from '../nav.js';
import { aboutWords, durationWords, pauseCapsLine, pauseLengths, pillOf, statusOf } from '../pause.js';

describe('figures', () => {
  it.each([
    [1482936, '1.48 M'], [12500, '12.5 K'], [9999, '9,999'], [123456, '123 K'], [25000000, '25 M'],
    [1500000000, '1.5 B'], [0, '0'], [undefined, '0'],
  ])('compact(%s) is %s', (n, want) => expect(compact(n)).toBe(want));

  it.each([
    [0.04, { dir: 'level', text: 'level' }], [-12.34, { dir: 'down', text: '12.3%' }], [5, { dir: 'up', text: '5.0%' }],
    [NaN, null], [Infinity, null], [undefined, null],
  ])('delta of %s', (pct, want) => expect(deltaOf(pct)).toEqual(want));

  it.each([[2143, 3000, 3], [7, 8, 4], [1, 4, 4], [0, 4, 4], [100, 100, 4]])('niceScale(%s) tops at %s in %s', (v, top, lines) => {
    const s = niceScale(v);
    expect([s.top, s.lines]).toEqual([top, lines]);
  });

  it('smooths within zero and the busiest hour', () => {
    const out = spline([0, 10, 0, 0, 10, 10, 0], 167);
    expect(out).toHaveLength(167);
    expect(Math.min(...out)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...out)).toBeLessThanOrEqual(10);
    expect(out[0]).toBe(0);
    expect(out[166]).toBe(0);
    expect(spline([5], 10)).toEqual([5]);
  });

  it.each([[0, 'this hour'], [1, '1 hour ago'], [5, '5 hours ago']])('an hour %s back is %s', (n, want) => expect(hoursAgo(n)).toBe(want));
  it.each([[24, ['24h ago', '18h ago', '12h ago', '6h ago', 'now']], [10, ['10h ago', '8h ago', '5h ago', '3h ago', 'now']]])(
    'a span of %s hours is labelled %j', (span, want) => expect(axisHours(span)).toEqual(want));
  it.each([[0, 0], [0.01, 0], [0.5, 12], [0.99, 24], [1, 24], [-0.2, 0], [1.3, 24]])('the pointer at %s picks bucket %s of 25', (at, want) =>
    expect(nearestBucket(at, 25)).toBe(want));

  it('charts the last hour with the hours back from now, and nothing with too little history', () => {
    const c = hourChart([{ total: 5, blocked: 1 }, { total: 1234, blocked: 2 }, { total: 7, blocked: 3 }]);
    expect([...c.querySelectorAll('.chart-read .figure, .chart-when')].map((n) => n.textContent)).toEqual(['7', '3', 'this hour']);
    expect([...c.querySelectorAll('.chart-hours span')].map((n) => n.textContent)).toEqual(['2h ago', '2h ago', '1h ago', '1h ago', 'now']);
    expect([...c.querySelectorAll('.chart-scale span')].map((n) => n.textContent)).toEqual(['2,000', '1,500', '1,000', '500', '0']);
    expect(c.querySelector('svg').getAttribute('aria-label')).toBe('Queries and blocks per hour over the last 2 hours');
    expect(c.querySelector('.chart-marks').hidden).toBe(true);
    expect(hourChart([{ total: 1, blocked: 0 }]).textContent).toBe('Not enough history yetThe chart fills in as queries arrive. It needs an hour or two.');
  });

  it('keeps a switch\'s role and name beside its drawing', () => {
    const s = switchEl(true, { label: 'Blocking enabled' });
    const input = s.querySelector('input');
    expect([input.getAttribute('role'), input.getAttribute('aria-label'), input.checked]).toEqual(['switch', 'Blocking enabled', true]);
    expect(s.querySelector('.track').getAttribute('aria-hidden')).toBe('true');
  });

  it('says failures as sentences', () => {
    expect(sentence('could not pause')).toBe('Could not pause.');
    expect(sentence('Done!')).toBe('Done!');
  });
});

describe('screens', () => {
  it.each([
    ['schedule', 'plans', undefined], ['rules', 'websites', 'rules'], ['browsers:lock', 'browsers', 'lock'],
    ['unknown', 'dashboard', undefined], ['health', 'enforcement', undefined], ['extensions', 'browsers', 'extensions'],
    ['setup', 'setup', undefined], ['<img src=x onerror=alert(1)>', 'dashboard', undefined], [undefined, 'dashboard', undefined],
    ['__proto__', 'dashboard', undefined], ['constructor', 'dashboard', undefined],
  ])('%s opens %s', (name, screen, tab) => expect(resolveView(name)).toEqual({ screen, tab }));
});

describe('pauses', () => {
  it.each([[30, [5, 30]], [60, [5, 60]], [0, [5, 60, 480]], [-1, [5, 60, 480]], [90, [5, 60, 90]]])(
    'a longest pause of %s offers %j', (max, want) => expect(pauseLengths(max)).toEqual(want));
  it('words and limits', () => {
    expect([5, 1, 60, 480, 90].map(durationWords)).toEqual(['5 minutes', '1 minute', '1 hour', '8 hours', '90 minutes']);
    expect(pauseCapsLine({ perDay: 2, left: 1, maxMinutes: 0 })).toBe('1 of 2 pauses left today.');
    expect(pauseCapsLine({ perDay: 1, left: 0, maxMinutes: 30 })).toBe('0 of 1 pause left today, each up to 30 minutes.');
  });

  const base = () => ({
    settings: { filtering: { enabled: true }, system_dns: { apply: true }, safe_search: { enabled: true, youtube: 'moderate' } },
    service: { installed: true, running: true, state: 'running' }, warnings: [], groups: [{ enabled: true }, { scheduled: true }, {}],
  });
  const now = new Date('2026-12-15T10:00:00Z');
  it.each([
    ['paused wins over a stopped service', (d) => { d.settings.filtering.pause_until = '2026-12-15T11:00:00Z'; d.service.running = false; }, 'Paused', 'Brisel is paused', 'bad'],
    ['not installed', (d) => { d.service.installed = false; }, 'Not protected', 'The engine is not installed', 'bad'],
    ['stopped', (d) => { d.service.running = false; d.service.state = 'stopped'; }, 'Not protected', 'The engine is not running', 'bad'],
    ['filtering off', (d) => { d.settings.filtering.enabled = false; }, 'Not protected', 'Filtering is turned off', 'warn'],
    ['not the resolver', (d) => { d.settings.system_dns.apply = false; }, 'Not protected', 'Brisel is not this machine\'s resolver', 'warn'],
    ['adapters elsewhere', (d) => { d.warnings = ['the adapters are not pointed at it']; }, 'Not protected', 'Nothing is being filtered', 'ok'],
    ['protected', () => {}, 'Protected', 'Filtering 2 blocklist groups', 'ok'],
  ])('%s', (_, change, word, heading, pillKind) => {
    const d = base();
    change(d);
    const s = statusOf(d, { now });
    expect([s.word, s.heading]).toEqual([word, heading]);
    expect(pillOf(d, { now }).kind).toBe(pillKind);
  });
  it('gaps of the last health record need attention', () => {
    expect(statusOf(base(), { health: { gaps: 1 }, now }).heading).toBe('1 protection is not in force');
    expect(statusOf(base(), { health: { gaps: 3 }, now }).heading).toBe('3 protections are not in force');
    expect(statusOf(base(), { now }).why).toMatch(/No full check has been run this session\.$/);
    expect(pillOf(base(), { now }).line).toBe('filtering on · safe search on + YouTube');
  });
});

describe('elements', () => {
  it('renders nested children and text-area values, and skips nothing else', () => {
    const node = el('div', {}, ['a', ['b', [el('i', { text: 'c' }), null, false, [[3]]]]]);
    expect(node.textContent).toBe('abc3');
    expect(el('textarea', { value: 'kept' }).value).toBe('kept');
    expect(el('input', { disabled: true, hidden: false }).outerHTML).toBe('<input disabled="">');
  });

  it('takes markup only from the page\'s own constants', () => {
    const outside = '<img src=x onerror="window.__ran=1">';
    expect(() => el('div', { html: outside })).toThrow(TypeError);
    expect(() => el('div', { html: { toString: () => outside } })).toThrow(TypeError);
    expect(() => constMarkup([outside])).toThrow(TypeError);
    const name = outside;
    expect(() => constMarkup`<b>${name}</b>`).toThrow(TypeError);
    expect(el('div', { html: constMarkup`<b>ok</b>` }).innerHTML).toBe('<b>ok</b>');
    // Outside text anywhere else stays text.
    const shown = el('p', { text: outside, title: outside }, outside);
    expect(shown.querySelector('img')).toBeNull();
    expect(shown.textContent).toBe(outside + outside);
  });

  it('draws every icon and the help icon for a typo', () => {
    expect(ICON_NAMES).toHaveLength(45);
    expect(icon('shieldChek').getAttribute('data-icon')).toBe('help');
    for (const n of ICON_NAMES) expect(icon(n).querySelectorAll('path').length).toBeGreaterThan(0);
  });
});

import { charCount, passwordProblem, passwordReady } from '../password.js';

describe('the password dialog', () => {
  it.each([
    [{ fresh: 'abcde', again: '', minLength: 8 }, 'At least 8 characters — this one is 5.', 'fresh'],
    [{ fresh: 'ééééééé', again: '', minLength: 8 }, 'At least 8 characters — this one is 7.', 'fresh'],
    [{ fresh: 'éééééééé', again: 'x', minLength: 8 }, 'The two do not match.', 'again'],
    [{ fresh: 'abcdefgh', again: 'abcdefgh', minLength: 8 }, '', null],
    [{ fresh: '', again: '', minLength: 8 }, '', null],
    [{ removing: true, fresh: 'abc', minLength: 8 }, '', null],
  ])('%j says %s', (v, text, field) => expect(passwordProblem(v)).toEqual({ text, field }));

  it('is ready only with what the change needs', () => {
    expect(passwordReady({ removing: true, set: false })).toBe(true);
    expect(passwordReady({ removing: true, set: true, current: '' })).toBe(false);
    expect(passwordReady({ set: true, current: '', fresh: 'abcdefgh', again: 'abcdefgh', minLength: 8 })).toBe(false);
    expect(passwordReady({ set: true, current: 'old', fresh: 'abcdefgh', again: 'abcdefgh', minLength: 8 })).toBe(true);
    expect(passwordReady({ set: false, fresh: 'abcdefg', again: 'abcdefg', minLength: 8 })).toBe(false);
    expect(charCount('😀😀')).toBe(2);
  });
});

// A time still to run as a person says it, never "59m54s".
describe('aboutWords', () => {
  it.each([
    [0, 'less than a minute'], [29000, 'less than a minute'], [61000, 'about a minute'], [25 * 60000, 'about 25 minutes'],
    [(59 * 60 + 54) * 1000, 'about an hour'], [89 * 60000, 'about an hour'], [5 * 3600000, 'about 5 hours'],
    [3 * 86400000, 'about 3 days'], [-5000, 'less than a minute'],
  ])('%i ms', (ms, want) => expect(aboutWords(ms)).toBe(want));
});
