// @vitest-environment node
// How the Plans screen words a plan's times, contents and state.
import { describe, expect, it } from 'vitest';
import { daysWords, deleteTitle, listSubtitle, statusBadge, whatWords, whenWords, windowWords } from '../planwords.js';

const catalog = { groups: [{ id: 'social', name: 'Social media' }, { id: 'games', name: 'Games' }] };

describe('plan words', () => {
  it.each([
    [undefined, 'Every day'], [[], 'Every day'], [['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'], 'Every day'],
    [['fri', 'thu', 'wed', 'tue', 'mon'], 'Weekdays'], [['sat', 'sun'], 'Weekends'], [['sun'], 'Sun'],
    [['wed', 'mon'], 'Mon, Wed'], [['mon', 'tue', 'wed', 'thu', 'fri', 'sat'], 'Mon, Tue, Wed, Thu, Fri, Sat'],
    [['sat', 'sun', 'xyz'], 'Weekends'],
  ])('days %j are %s', (days, want) => expect(daysWords(days)).toBe(want));

  it.each([
    [{ days: ['mon', 'tue', 'wed', 'thu', 'fri'], start: '09:00', end: '17:00' }, 'Weekdays 09:00–17:00'],
    [{ days: ['sat', 'sun'], start: '00:00', end: '00:00' }, 'Weekends, all day'],
    [{ start: '22:00', end: '07:00' }, 'Every day 22:00–07:00'],
  ])('window %j is %s', (w, want) => expect(windowWords(w)).toBe(want));

  const two = [{ days: ['mon'], start: '09:00', end: '12:00' }, { days: ['sat', 'sun'], start: '10:00', end: '10:00' }];
  it.each([
    [{ when: 'always' }, 'Always'], [{}, 'Always'],
    [{ when: 'block_during', windows: two }, 'Mon 09:00–12:00; Weekends, all day'],
    [{ when: 'allow_during', windows: two }, 'Except Mon 09:00–12:00; Weekends, all day'],
  ])('when %j is %s', (plan, want) => expect(whenWords(plan)).toBe(want));

  it.each([
    [{}, 'Nothing yet'],
    [{ groups: ['social', 'unlisted'] }, 'Social media, unlisted'],
    [{ groups: ['games'], sites: ['a.com'], apps: ['x.exe', 'y.exe'] }, 'Games · 1 website · 2 apps'],
    [{ sites: ['a.com', 'b.com'], apps: ['x.exe'] }, '2 websites · 1 app'],
  ])('what %j is %s', (plan, want) => expect(whatWords(plan, catalog)).toBe(want));

  it('names the plan in the delete question', () => {
    expect(deleteTitle({ name: 'Work' })).toBe('Delete “Work”?');
    expect(deleteTitle({ name: '' })).toBe('Delete “Untitled plan”?');
  });
});

describe('plan state', () => {
  it.each([
    ['off has no badge', { on: false }, { blockingNow: true }, null],
    ['no state yet', { on: true }, undefined, 'saving…'],
    ['blocking until', { on: true }, { blockingNow: true, nextChange: '17:00' }, 'blocking until 17:00'],
    ['blocking for good', { on: true }, { blockingNow: true }, 'blocking'],
    ['starts', { on: true }, { blockingNow: false, nextChange: 'Monday 09:00' }, 'starts Monday 09:00'],
    ['idle', { on: true }, { blockingNow: false }, 'not blocking now'],
  ])('%s', (_, plan, state, want) => expect(statusBadge(plan, state)?.text ?? null).toBe(want));

  it('blocking now is the good colour with the held mark', () => {
    expect(statusBadge({ on: true }, { blockingNow: true })).toEqual({ text: 'blocking', kind: 'good', held: true });
  });

  it.each([[[], 'What to block, and when'], [[{ on: false }], 'What to block, and when'],
    [[{ on: true }, { on: false }, { on: true }], '2 of 3 on · every plan that is on runs at once']])(
    'subtitle of %j', (plans, want) => expect(listSubtitle(plans)).toBe(want));
});
