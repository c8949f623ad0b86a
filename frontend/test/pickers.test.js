// The program pickers as other screens use them: a strict pick (daily
// limits, plans) refusing a recovery tool under its own label, what the
// Apps pick leaves open, and outside names kept as text.
import { describe, expect, it } from 'vitest';
import { installedPicker, runningPicker } from '../pickers.js';

const ctx = { render() {}, call: async () => ({ ok: true, value: [] }), saver: { markDirty() {} } };
const cmd = { exe: 'cmd.exe', path: 'C:\\Tools\\cmd.exe', instances: 1, needsConfirmation: true };
const game = { exe: 'game.exe', path: 'C:\\Games\\game.exe', instances: 3 };
const shell = { exe: 'explorer.exe', path: 'C:\\Shell\\explorer.exe', instances: 1, refused: true };

function rows(node) {
  document.body.replaceChildren(node);
  return Object.fromEntries([...document.querySelectorAll('.item')].map((i) => [i.querySelector('strong').textContent, {
    badges: [...i.querySelectorAll('.badge')].map((b) => b.textContent), disabled: i.querySelector('button').disabled }]));
}

describe('runningPicker', () => {
  const state = { running: [game, cmd, shell] };
  it.each([
    ['Apps', { verb: 'Block', listed: ['GAME.EXE'] }, {
      'game.exe': { badges: ['3 processes', 'already listed'], disabled: true },
      'cmd.exe': { badges: ['needs the confirmation below'], disabled: false },
      'explorer.exe': { badges: ['cannot be blocked'], disabled: true },
    }],
    ['strict', { verb: 'Limit', listed: [], strict: true, refusedLabel: 'cannot be limited' }, {
      'game.exe': { badges: ['3 processes'], disabled: false },
      'cmd.exe': { badges: ['cannot be limited'], disabled: true },
      'explorer.exe': { badges: ['cannot be limited'], disabled: true },
    }],
  ])('%s pick', (_, pick, want) => expect(rows(runningPicker(state, ctx, pick))).toEqual(want));
});

describe('installedPicker', () => {
  const hostile = { name: '<img src=x onerror="window.__p=1">Evil', exe: 'evil.exe', path: 'C:\\E\\evil.exe', publisher: '<b>Bad</b>' };
  it('shows outside names as text and filters only the rows', () => {
    const state = { installed: [hostile, { name: 'Chat', exe: 'chat.exe', path: 'C:\\C\\chat.exe' }], installedFilter: '' };
    document.body.replaceChildren(installedPicker(state, ctx, { verb: 'Block', listed: [] }));
    expect(document.querySelectorAll('img, b').length).toBe(0);
    expect(document.querySelector('strong').textContent).toBe(hostile.name);
    expect([...document.querySelectorAll('p.hint')].map((p) => p.textContent)).toContain('evil.exe \u2014 <b>Bad</b>');
    const filter = document.getElementById('installed-filter');
    filter.value = 'CHAT';
    filter.dispatchEvent(new Event('input'));
    expect(document.getElementById('installed-filter')).toBe(filter);
    expect([...document.querySelectorAll('.item strong')].map((s) => s.textContent)).toEqual(['Chat']);
    document.body.replaceChildren(installedPicker(state, ctx, { verb: 'Block', listed: [] }));
    expect(document.getElementById('installed-filter').value).toBe('CHAT');
    expect([...document.querySelectorAll('.item strong')].map((s) => s.textContent)).toEqual(['Chat']);
  });
});
