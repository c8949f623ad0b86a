// @vitest-environment node
// The Usage screen's figures, retention words, allowances and progress.
import { describe, expect, it } from 'vitest';
import { acrossWords, allowanceChoices, allowanceName, figureOf, keepWords, progressOf } from '../usagewords.js';

describe('usage words', () => {
  it.each([
    [6 * 3600 + 55 * 60, { value: '6h', unit: '55m' }], [2 * 3600, { value: '2h', unit: '' }],
    [47 * 60 + 20, { value: '47', unit: 'm' }], [12, { value: '12', unit: 's' }], [-5, { value: '0', unit: 's' }],
  ])('%s s is shown as %o', (s, want) => expect(figureOf(s)).toEqual(want));

  it.each([[365, 'a year'], [367, 'a year'], [368, '368 days'], [699, '699 days'], [730, '2 years'], [731, '2 years'], [30, '30 days']])(
    '%s days kept reads "%s"', (d, want) => expect(keepWords(d)).toBe(want));

  it.each([[0, 'Not at all'], [15, '15 minutes'], [60, '1 hour'], [90, '1h 30m'], [180, '3 hours'], [1440, 'No limit'], [2000, 'No limit']])(
    '%s minutes is "%s"', (m, want) => expect(allowanceName(m)).toBe(want));

  it.each([[0, 'nothing measured yet'], [1, 'across 1 website'], [2, 'across 2 websites'], [1234, 'across 1,234 websites']])(
    '%s websites read "%s"', (n, want) => expect(acrossWords(n, 'website', 'websites', (v) => v.toLocaleString('en-GB'))).toBe(want));

  it('an allowance not in the list joins it in order', () => {
    expect(allowanceChoices(50)).toEqual([0, 15, 30, 45, 50, 60, 90, 120, 180, 240, 300, 360, 480, 1440]);
    expect(allowanceChoices(60)).toHaveLength(13);
  });
});

describe('today\'s progress', () => {
  it.each([
    ['no status', null, { text: 'Nothing counted yet today.', fill: null, tone: '' }],
    ['unlimited', { unlimited: true, used: 600 }, { text: 'No limit today · 10m so far', fill: null, tone: '' }],
    ['not allowed', { out: true, allowance: 0 }, { text: 'Not allowed today. It opens again tomorrow.', fill: 100, tone: 'out' }],
    ['used up', { out: true, allowance: 3600, used: 3600 }, { text: 'Time\'s up for today (1 hour). It opens again tomorrow.', fill: 100, tone: 'out' }],
    ['4:59 left of 45 minutes', { allowance: 2700, used: 2401, left: 299 }, { text: '40m of 45 minutes today · 4m left', fill: (2401 / 2700) * 100, tone: 'warn' }],
    ['5:01 left', { allowance: 2700, used: 2399, left: 301 }, { text: '39m of 45 minutes today · 5m left', fill: (2399 / 2700) * 100, tone: '' }],
    ['barely started', { allowance: 3600, used: 1, left: 3599 }, { text: '1s of 1 hour today · 59m left', fill: 1.5, tone: '' }],
  ])('%s', (_, status, want) => expect(progressOf(status)).toEqual(want));
});
