// @vitest-environment node
// A plan's week as blocked minutes per day, Monday first.
import { describe, expect, it } from 'vitest';
import { mergeRanges, minutesOf, weekRanges } from '../week.js';

const WHOLE = [[0, 1440]];
const week = (byDay) => ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'].map((d) => byDay[d] || []);

describe('weekRanges', () => {
  it.each([
    ['always blocks every day whole', { when: 'always' }, week({ mon: WHOLE, tue: WHOLE, wed: WHOLE, thu: WHOLE, fri: WHOLE, sat: WHOLE, sun: WHOLE })],
    ['no mode is always', {}, week({ mon: WHOLE, tue: WHOLE, wed: WHOLE, thu: WHOLE, fri: WHOLE, sat: WHOLE, sun: WHOLE })],
    ['Sunday overnight lands on Monday',
      { when: 'block_during', windows: [{ days: ['sun'], start: '22:00', end: '07:00' }] },
      week({ sun: [[1320, 1440]], mon: [[0, 420]] })],
    ['overlapping windows merge',
      { when: 'block_during', windows: [{ days: ['wed'], start: '11:00', end: '14:00' }, { days: ['wed'], start: '09:00', end: '12:00' }] },
      week({ wed: [[540, 840]] })],
    ['touching windows merge, apart ones stay apart',
      { when: 'block_during', windows: [{ days: ['tue'], start: '09:00', end: '10:00' }, { days: ['tue'], start: '10:00', end: '11:00' }, { days: ['tue'], start: '12:00', end: '13:00' }] },
      week({ tue: [[540, 660], [720, 780]] })],
    ['overnight ending at midnight adds nothing to the next day',
      { when: 'block_during', windows: [{ days: ['fri'], start: '20:00', end: '00:00' }] },
      week({ fri: [[1200, 1440]] })],
    ['bedtime every day joins each night to the next morning',
      { when: 'block_during', windows: [{ start: '22:00', end: '07:00' }] },
      week(Object.fromEntries(['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'].map((d) => [d, [[0, 420], [1320, 1440]]])))],
    ['allow_during whole weekend blocks the weekdays whole',
      { when: 'allow_during', windows: [{ days: ['sat', 'sun'], start: '00:00', end: '00:00' }] },
      week({ mon: WHOLE, tue: WHOLE, wed: WHOLE, thu: WHOLE, fri: WHOLE })],
    ['allow_during blocks the gaps',
      { when: 'allow_during', windows: [{ days: ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'], start: '09:00', end: '17:00' }] },
      week(Object.fromEntries(['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'].map((d) => [d, [[0, 540], [1020, 1440]]])))],
    ['a timed plan with no windows blocks nothing', { when: 'block_during' }, week({})],
    ['an unreadable time adds nothing', { when: 'block_during', windows: [{ start: '25:00', end: '07:00' }, { start: 'x', end: '1:00' }] }, week({})],
  ])('%s', (_, plan, want) => expect(weekRanges(plan)).toEqual(want));

  it('merges without changing its input', () => {
    const input = [[5, 10], [0, 6]];
    expect(mergeRanges(input)).toEqual([[0, 10]]);
    expect(input).toEqual([[5, 10], [0, 6]]);
  });

  it.each([['00:00', 0], ['9:05', 545], ['23:59', 1439], ['24:00', null], ['12:60', null], ['', null], [undefined, null]])(
    'minutesOf(%s) is %s', (t, want) => expect(minutesOf(t)).toBe(want));
});
