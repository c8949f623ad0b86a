// The Settings screen: which resolvers are offered and how choosing one
// moves the transport, the selects' stored values, "1 year" of usage as no
// key, the theme outside the save flow, and the command-line card when the
// program does not answer.
import { afterEach, describe, expect, it } from 'vitest';
import { chooseProvider, providerGroups, transportHint, transportsOf } from '../resolver.js';
import { choicesFor, cliOf, DEFAULT_CLI, setUsageKeep, USAGE_KEEP } from '../settingchoices.js';
import { settingsView } from '../settings.js';
import { commands } from '../settingsmore.js';
import { pageTheme } from '../pagetheme.js';

const P = {
  both: { id: 'both', name: 'Both', note: 'n', blocks: {}, doh: 'https://x/dns-query', dot: 'tls://x', plain: ['1.1.1.1'] },
  httpsOnly: { id: 'httpsOnly', name: 'Https Only', blocks: { malware: true }, doh: 'https://y/dns-query', dot: '', plain: ['2.2.2.2'] },
  plainOnly: { id: 'plainOnly', name: 'Plain Only', blocks: { adult: true, malware: true }, doh: '', dot: '', plain: ['3.3.3.3'] },
  old: { id: 'old', name: 'Old', note: 'Shut down; switch.', retired: true, blocks: { ads: true }, doh: 'https://z', dot: '', plain: [] },
};
const CATALOG = { providers: Object.values(P), transports: ['doh', 'dot', 'plain'], youtubeModes: ['off', 'moderate', 'strict'], groups: [] };

describe('resolvers', () => {
  it('offers the ones in service by what they block, and a retired one only while chosen', () => {
    const labels = (chosen) => providerGroups(CATALOG, chosen).map((g) => [g.label, g.options.map((o) => o.label)]);
    expect(labels('both')).toEqual([['Blocks adult content upstream', ['Plain Only']], ['Other upstream filtering', ['Https Only']],
      ['No filtering (Brisel does the blocking)', ['Both']]]);
    expect(labels('old')[1]).toEqual(['Other upstream filtering', ['Https Only', 'Old (retired)']]);
  });

  it.each([
    ['dot', 'httpsOnly', 'doh'], ['dot', 'both', 'dot'], ['doh', 'plainOnly', 'plain'], ['plain', 'httpsOnly', 'plain'],
    ['dot', 'unknown', 'dot'],
  ])('with %s, choosing %s leaves the transport %s', (transport, id, want) => {
    const d = { upstream: { provider: 'both', transport } };
    chooseProvider(d, id, CATALOG);
    expect(d.upstream).toEqual({ provider: id, transport: want });
  });

  it.each([
    [P.both, ['doh', 'dot', 'plain'], 'Encrypted where the resolver offers it.'],
    [P.httpsOnly, ['doh', 'plain'], 'Https Only offers only DNS-over-HTTPS and Plain DNS (unencrypted).'],
    [P.plainOnly, ['plain'], 'Plain Only offers only Plain DNS (unencrypted).'],
    [null, ['doh', 'dot', 'plain'], 'Encrypted where the resolver offers it.'],
  ])('transports of %j', (p, ts, hint) => {
    expect(transportsOf(p, CATALOG)).toEqual(ts);
    expect(transportHint(p)).toBe(hint);
  });
});

describe('stored values', () => {
  it.each([
    [undefined, '', 4], ['720h0m0s', '720h0m0s', 4], ['48h0m0s', '48h0m0s', 5],
  ])('usage kept %s shows %s among %d choices', (stored, value, n) => {
    const c = choicesFor(USAGE_KEEP, stored, '');
    expect([c.value, c.options.length]).toEqual([value, n]);
  });

  it('"1 year" removes the key; another choice writes its duration', () => {
    const d = { usage: { apps: true, keep: '720h0m0s' } };
    setUsageKeep(d, '');
    expect(d.usage).toEqual({ apps: true });
    setUsageKeep(d, '17520h0m0s');
    expect(d.usage.keep).toBe('17520h0m0s');
  });

  it.each([[null], [undefined], ['text'], [{}]])('the command line %j falls back to the defaults', (answer) => {
    expect(cliOf(answer)).toEqual({ ...DEFAULT_CLI, everyday: [] });
  });
});

function drawn(tab, settings, calls = []) {
  const state = { view: 'settings', tab: { settings: tab }, catalog: CATALOG, draft: null, dash: { settings } };
  const ctx = {
    saver: { draft: () => (state.draft ||= structuredClone(state.dash.settings)), markDirty: () => calls.push('dirty') },
    call: async (m, ...a) => { calls.push([m, ...a]); return { ok: false, error: 'no engine here' }; },
    render: () => { document.body.replaceChildren(settingsView(state, ctx)); },
    toast: () => {}, go: () => {},
  };
  ctx.render();
  return { state, ctx, calls };
}

describe('Settings screen', () => {
  it('a retired stored provider is shown as such with its alert; choosing another drops it', () => {
    const { state, ctx } = drawn('resolver', { upstream: { provider: 'old', transport: 'doh' } });
    const select = document.getElementById('provider');
    expect(select.selectedOptions[0].textContent).toBe('Old (retired)');
    expect(document.body.textContent).toContain('This resolver is retired.Shut down; switch.');
    select.value = 'httpsOnly';
    select.dispatchEvent(new Event('change'));
    ctx.render();
    expect(state.draft.upstream).toEqual({ provider: 'httpsOnly', transport: 'doh' });
    expect([...document.querySelectorAll('#provider option')].map((o) => o.textContent)).not.toContain('Old (retired)');
    expect(document.body.textContent).toContain('This resolver blocks malware itself.');
  });

  it('the theme is put on the page and told to the program, never through the save flow', () => {
    const { state, calls } = drawn('appearance', {});
    [...document.querySelectorAll('.seg')].find((b) => b.textContent === 'Dark').click();
    expect(pageTheme.get()).toBe('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(window.localStorage.getItem('brisel.theme')).toBe('dark');
    expect(calls).toContainEqual(['SetTheme', { word: 'dark' }]);
    expect(calls).not.toContain('dirty');
    expect(state.draft).toBeNull();
  });

  it('with the query list off, the rows that depend on it do not respond, and Notifications says why', () => {
    const off = { statistics: { enabled: true, query_log: false }, usage: { apps: true } };
    drawn('privacy', off);
    const disabled = [...document.querySelectorAll('.row.disabled .row-name')].map((n) => n.textContent);
    expect(disabled).toEqual(['Only administrators may read that list', 'Show websites on the Usage screen']);
    drawn('notifications', off);
    expect(document.querySelector('#settings > :first-child').textContent).toContain('Notifications need the list of looked-up sites');
    drawn('notifications', { statistics: { enabled: true, query_log: true } });
    expect(document.body.textContent).not.toContain('Notifications need the list');
  });

  it('the command-line card shows the default folder and path when the program cannot say', async () => {
    const { state, ctx } = drawn('advanced', {});
    await Promise.resolve();
    commands.update({ open: true });
    ctx.render();
    const text = document.getElementById('cli').textContent;
    expect(text).toContain('cd "C:\\Program Files\\Brisel"');
    expect(text).toContain('C:\\Program Files\\Brisel\\brisel-svc.exe');
    expect(text).toContain(DEFAULT_CLI.rule);
  });
});

describe('the command list', () => {
  const CLI = { folder: 'D:\\Brisel', exe: 'D:\\Brisel\\brisel-svc.exe', rule: 'Adding asks for nothing.',
    everyday: [{ title: 'Plans', commands: [{ line: '-plan-on Work', means: 'starts a plan' }, { line: '-plans', means: 'lists them' }] }] };
  const LINES = ['cd "D:\\Brisel"', '.\\brisel-svc.exe -plan-on Work', '.\\brisel-svc.exe -plans'];
  const useClipboard = (clipboard) => Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
  afterEach(() => { useClipboard(undefined); commands.set({ cli: null, open: false }); });

  // What the clipboard does with a text, and the note each copy gives.
  it.each([
    ['takes it', { writeText: async () => {} }, (line) => ['toast ok', 'Copied', line]],
    ['refuses it', { writeText: async () => { throw new Error('denied'); } }, () => ['toast warn', 'Could not copy', 'Select the text and copy it by hand.']],
    ['is not there', undefined, () => ['toast warn', 'Could not copy', 'Select the text and copy it by hand.']],
  ])('every line\'s copy button says what happened when the clipboard %s', async (_, clipboard, note) => {
    const written = [];
    useClipboard(clipboard && { writeText: (t) => { written.push(t); return clipboard.writeText(t); } });
    const { ctx } = drawn('advanced', {});
    commands.set({ cli: CLI, open: true });
    ctx.render();
    document.body.append(Object.assign(document.createElement('div'), { id: 'toasts' }));
    const lines = [...document.querySelectorAll('#cli-list code')].map((c) => c.textContent).filter((t) => LINES.includes(t));
    expect(lines).toEqual(LINES);
    const notes = [];
    for (const button of document.querySelectorAll('#cli-list .command button')) {
      button.click();
      await new Promise((r) => { setTimeout(r, 0); });
      const t = document.querySelector('#toasts').lastElementChild;
      notes.push([t.className, t.querySelector('strong').textContent, t.querySelector('p').textContent]);
    }
    expect(notes).toEqual(LINES.map(note));
    expect(written).toEqual(clipboard ? LINES : []);
  });
});
