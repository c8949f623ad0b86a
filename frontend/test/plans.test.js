// Starting plans from templates and editing their times.
import { describe, expect, it } from 'vitest';
import { addWindow, newPlanId, planFromTemplate, programName, setDays, setMode, TEMPLATES, toggleDay } from '../plans.js';

describe('new plans', () => {
  it('ids are the time in base 36 and four random characters', () => {
    expect(newPlanId(1765792800000, () => 'ab12')).toBe(`plan-${(1765792800000).toString(36)}ab12`);
    const a = newPlanId(), b = newPlanId();
    expect(a).toMatch(/^plan-[0-9a-z]+$/);
    expect(a.length).toBe(b.length);
    expect(a).not.toBe(b);
  });

  it('a template is copied, never shared', () => {
    const p = planFromTemplate('work', 'plan-x');
    expect(p).toEqual({ id: 'plan-x', name: 'Work', on: true, groups: ['social', 'video', 'games', 'shopping'], sites: [], apps: [],
      when: 'block_during', windows: [{ days: ['mon', 'tue', 'wed', 'thu', 'fri'], start: '09:00', end: '17:00' }] });
    p.groups.push('adult');
    p.windows[0].days.push('sat');
    const again = planFromTemplate('work', 'plan-y');
    expect(again.groups).toHaveLength(4);
    expect(again.windows[0].days).toHaveLength(5);
  });

  it.each([
    ['blank', 'New plan', 'always', []], ['child', 'Child safety', 'always', []],
    ['bedtime', 'Bedtime', 'block_during', [{ start: '22:00', end: '07:00' }]],
    ['weekend', 'Games at the weekend', 'allow_during', [{ days: ['sat', 'sun'], start: '00:00', end: '00:00' }]],
  ])('%s starts as %s', (key, name, when, windows) => {
    expect(planFromTemplate(key, 'id')).toMatchObject({ name, when, windows });
  });

  it('templates have unique keys', () => {
    expect(new Set(TEMPLATES.map((t) => t.key)).size).toBe(TEMPLATES.length);
  });
});

describe('programs', () => {
  it.each([
    ['"C:\\Program Files\\Steam\\STEAM.EXE"', 'steam.exe'], ['  discord.exe ', 'discord.exe'],
    ['C:/Games/Game.Exe', 'game.exe'], ['notes.txt', ''], ['C:\\Games\\', ''], ['.exe', ''], ['', ''], [undefined, ''],
  ])('%s is %j', (text, want) => expect(programName(text)).toBe(want));
});

describe('editing times', () => {
  it('a timed mode keeps existing windows and gives working hours to a plan with none', () => {
    const kept = { when: 'always', windows: [{ start: '22:00', end: '07:00' }] };
    setMode(kept, 'block_during');
    expect(kept.windows).toEqual([{ start: '22:00', end: '07:00' }]);
    const bare = { when: 'always', windows: [] };
    setMode(bare, 'allow_during');
    expect(bare).toEqual({ when: 'allow_during', windows: [{ days: ['mon', 'tue', 'wed', 'thu', 'fri'], start: '09:00', end: '17:00' }] });
    addWindow(bare);
    expect(bare.windows[1]).toEqual({ start: '22:00', end: '07:00' });
  });

  it.each([
    ['ticking the last day removes the list', { days: ['mon', 'tue', 'wed', 'thu', 'fri', 'sat'] }, 'sun', undefined],
    ['unticking the last day removes the list', { days: ['wed'] }, 'wed', undefined],
    ['a day out of an every-day window', {}, 'wed', ['mon', 'tue', 'thu', 'fri', 'sat', 'sun']],
    ['added in week order', { days: ['fri'] }, 'mon', ['mon', 'fri']],
  ])('%s', (_, w, day, want) => {
    toggleDay(w, day);
    expect(w.days).toEqual(want);
    expect('days' in w).toBe(want !== undefined);
  });

  it('setting every day removes the list', () => {
    const w = { days: ['mon'] };
    setDays(w, ['sun', 'sat', 'fri', 'thu', 'wed', 'tue', 'mon']);
    expect('days' in w).toBe(false);
  });
});
