// The program pickers as other screens use them: a strict pick (daily
// limits, plans) refusing a recovery tool under its own label, what the
// Apps pick leaves open, and outside names kept as text.
import { describe, expect, it } from 'vitest';
import { closePickers, installedFilter, installedPicker, programLists, runningPicker } from '../pickers.js';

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
  const state = {};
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
  ])('%s pick', (_, pick, want) => {
    programLists.update({ running: [game, cmd, shell] });
    expect(rows(runningPicker(state, ctx, pick))).toEqual(want);
  });
});

describe('installedPicker', () => {
  const hostile = { name: '<img src=x onerror="window.__p=1">Evil', exe: 'evil.exe', path: 'C:\\E\\evil.exe', publisher: '<b>Bad</b>' };
  it('shows outside names as text and filters only the rows', () => {
    const state = {};
    closePickers();
    programLists.update({ installed: [hostile, { name: 'Chat', exe: 'chat.exe', path: 'C:\\C\\chat.exe' }] });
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

describe('a picker opened and closed', () => {
  it('reads its list once pressed, tells whoever follows it, and forgets the list and the filter on closing', async () => {
    closePickers();
    const seen = [];
    const stop = programLists.subscribe((v) => seen.push([v.installedBusy, v.installed && v.installed.length]));
    let answer;
    const reading = { ...ctx, call: () => new Promise((r) => { answer = r; }) };
    document.body.replaceChildren(installedPicker({}, reading, { verb: 'Block', listed: [] }));
    document.querySelector('button').click();
    expect(seen).toEqual([[true, null]]);
    expect(installedPicker({}, reading, {}).textContent).toBe('Reading…');
    answer({ ok: true, value: [{ name: 'Chat', exe: 'chat.exe', path: 'C:\\C\\chat.exe' }] });
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([[true, null], [false, 1]]);
    installedFilter.set('ch');
    document.body.replaceChildren(installedPicker({}, reading, {}));
    document.querySelector('button[title="Hide the list"]').click();
    expect(programLists.get().installed).toBeNull();
    expect(installedFilter.get()).toBe('');
    stop();
  });

  it('closing pickers already closed tells nobody', () => {
    closePickers();
    const seen = [];
    const stop = programLists.subscribe((v) => seen.push(v));
    closePickers();
    expect(seen).toEqual([]);
    programLists.update({ running: [game] });
    closePickers();
    expect(seen.map((v) => v.running)).toEqual([[game], null]);
    stop();
  });

  it('a failed read becomes the screen\'s notice and an empty list', async () => {
    closePickers();
    const state = {};
    const failing = { ...ctx, call: async () => ({ ok: false, error: 'The list of programs could not be read.' }) };
    document.body.replaceChildren(runningPicker(state, failing, { verb: 'Block' }));
    document.querySelector('button').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(state.notice).toEqual({ kind: 'bad', text: 'The list of programs could not be read.' });
    expect(programLists.get().running).toEqual([]);
  });
});
