// @vitest-environment node
// The usage chart's scale, bars, axis and labels.
import { describe, expect, it } from 'vitest';
import { axisPoints, chartBars, chartFloor, longLabel, shortLabel, usageDuration } from '../usagechart.js';

const hours = (values) => values.map((seconds, i) => ({ from: `2026-12-15T${String(i).padStart(2, '0')}:00:00Z`, seconds }));

describe('chart scale', () => {
  it.each([['hour', 3600], ['day', 14400], ['month', 108000]])('a %s step has a floor of %s s', (step, want) =>
    expect(chartFloor(step)).toBe(want));

  it('11 minutes in the busiest hour draws at 11/60 of the height', () => {
    const values = Array(24).fill(0);
    values[9] = 660;
    values[10] = 180;
    const bars = chartBars(hours(values), 'hour');
    expect(bars[9].height).toBeCloseTo((11 / 60) * 116);
    expect(bars[10].height).toBeCloseTo((3 / 60) * 116);
    expect(bars[0]).toBeNull();
  });

  it('a value above the floor tops the scale, and a tiny one still shows', () => {
    const bars = chartBars(hours([7200, 1, 3600]), 'hour');
    expect(bars.map((b) => b.height)).toEqual([116, 2, 58]);
  });

  it.each([
    ['a day: 24 slots with a gap of 3', 24, 1000 / 24 - 3],
    ['a month of 31 days: gap of 3', 31, 1000 / 31 - 3],
    ['over 40 points: gap of 1', 50, 19],
    ['too many for a gap: at least 1', 1000, 1],
  ])('%s', (_, n, width) => {
    const bars = chartBars(Array.from({ length: n }, () => ({ seconds: 60 })), 'day');
    expect(bars[0].width).toBeCloseTo(width);
    const last = bars[n - 1];
    expect(last.x + last.width).toBeLessThanOrEqual(1000);
  });

  it('no points, no bars', () => expect(chartBars([], 'hour')).toEqual([]));
});

describe('axis', () => {
  it.each([[7, [0, 1, 2, 3, 4, 5, 6]], [12, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], [24, [0, 12, 23]], [31, [0, 15, 30]], [0, []]])(
    '%s points name %j', (n, want) => expect(axisPoints(n)).toEqual(want));

  const at = { locale: 'en-GB', timeZone: 'UTC' };
  const week = Array.from({ length: 7 }, (_, i) => `2026-12-${String(14 + i).padStart(2, '0')}T00:00:00Z`);
  it('a week names its days by weekday, a month by day of the month', () => {
    expect(week.map((d) => shortLabel(d, 'day', 7, at))).toEqual(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
    expect(shortLabel('2026-12-16T00:00:00Z', 'day', 31, at)).toBe('16');
    expect(shortLabel('2026-03-01T00:00:00Z', 'month', 12, at)).toBe('Mar');
  });
  it.each([
    ['day', '2026-12-16T00:00:00Z', 'Wed 16 Dec'],
    ['month', '2026-03-01T00:00:00Z', 'March 2026'],
  ])('a %s step is said in full as %s', (step, from, want) => expect(longLabel(from, step, at)).toBe(want));
  it('an hour is its hour', () => {
    expect(shortLabel('2026-12-15T09:00:00Z', 'hour', 24, { locale: 'en-US', timeZone: 'UTC' })).toBe('9 AM');
    expect(longLabel('2026-12-15T21:00:00Z', 'hour', at)).toBe('21');
  });
});

describe('durations', () => {
  it.each([[21900, '6h 05m'], [3600, '1h 00m'], [2820, '47m'], [59.6, '1m'], [12, '12s'], [0, '0s'], [-5, '0s'], [undefined, '0s']])(
    '%s s is %s', (s, want) => expect(usageDuration(s)).toBe(want));
});
