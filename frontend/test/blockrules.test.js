// @vitest-environment node
// Typed and picked programs and paths turned into rules, and the refusals
// made before a rule enters the draft. The engine's checks are answered
// here by a table standing in for the bound call; the browser test asks the
// real ones.
import { describe, expect, it } from 'vitest';
import {
  addAppRule, addPathRule, appRuleOf, filterInstalled, lastElement, methodsOf, pathStatus, refusedBy, withMethod,
} from '../blockrules.js';

describe('appRuleOf', () => {
  it.each([
    ['bare name', 'Steam.exe', { exe: 'steam.exe', path: '', methods: ['launch'] }],
    ['bare name with blanks', '  game.exe \t', { exe: 'game.exe', path: '', methods: ['launch'] }],
    ['quoted path', '"C:\\Games\\Big Game\\Game.EXE"', { exe: 'game.exe', path: 'C:\\Games\\Big Game\\Game.EXE', methods: ['launch'] }],
    ['forward slashes', 'C:/Games/game.exe', { exe: 'game.exe', path: 'C:/Games/game.exe', methods: ['launch'] }],
    ['mixed separators', 'C:\\Games/sub\\run.exe', { exe: 'run.exe', path: 'C:\\Games/sub\\run.exe', methods: ['launch'] }],
    ['one quote only', '"game.exe', { exe: 'game.exe', path: '', methods: ['launch'] }],
    ['trailing separator', 'C:\\Games\\', { exe: '', path: 'C:\\Games\\', methods: ['launch'] }],
    ['blank', '   ', null],
    ['two quotes only', '""', null],
    ['none', undefined, null],
  ])('%s', (_, text, want) => expect(appRuleOf(text)).toEqual(want));
});

describe('methods', () => {
  it.each([
    ['empty counts as network', { methods: [] }, ['network']],
    ['missing counts as network', {}, ['network']],
    ['kept', { methods: ['launch'] }, ['launch']],
  ])('%s', (_, rule, want) => expect(methodsOf(rule)).toEqual(want));

  it.each([
    ['ticking launch on an empty list keeps network', { methods: [] }, 'launch', true, ['network', 'launch']],
    ['unticking network of an empty list leaves none', { methods: [] }, 'network', false, []],
    ['ticking network on launch-only', { methods: ['launch'] }, 'network', true, ['launch', 'network']],
    ['unticking launch', { methods: ['network', 'launch'] }, 'launch', false, ['network']],
    ['ticking what is there adds no copy', { methods: ['launch'] }, 'launch', true, ['launch']],
  ])('%s', (_, rule, method, on, want) => expect(withMethod(rule, method, on)).toEqual(want));
});

describe('refusedBy', () => {
  const apps = { strict: false };
  const strict = { strict: true };
  it.each([
    ['never-block, Apps', apps, { refused: true }, true],
    ['recovery tool, Apps', apps, { needsConfirmation: true }, false],
    ['recovery tool, strict pick', strict, { needsConfirmation: true }, true],
    ['plain program, strict pick', strict, {}, false],
  ])('%s', (_, pick, prog, want) => expect(refusedBy(pick, prog)).toBe(want));
});

describe('filterInstalled', () => {
  const list = [
    { name: 'Super Game', exe: 'game.exe', publisher: 'Games & Co' },
    { name: 'Chat', exe: 'chat.exe' },
  ];
  it.each([
    ['by name, any case', 'SUPER', ['Super Game']],
    ['by executable', 'chat.e', ['Chat']],
    ['by publisher', ' co ', ['Super Game']],
    ['no publisher is no match', 'games &', ['Super Game']],
    ['blank keeps all', '  ', ['Super Game', 'Chat']],
    ['nothing matches', 'zzz', []],
  ])('%s', (_, filter, want) => expect(filterInstalled(list, filter).map((p) => p.name)).toEqual(want));
});

describe('path display', () => {
  it.each([
    ['C:\\Users\\alice\\Games', 'Games'],
    ['C:\\Users\\alice\\Games\\', 'Games'],
    ['C:/Users/alice/save.dat', 'save.dat'],
    ['plain', 'plain'],
    ['\\\\', '\\\\'],
  ])('%s', (path, want) => expect(lastElement(path)).toBe(want));

  const rows = [
    { path: 'C:\\Games', denied: true },
    { path: 'C:\\Old', missing: true },
    { path: 'C:\\Undone', denied: false },
  ];
  it.each([
    ['denied, other case', 'c:\\GAMES', 'in force'],
    ['deleted', 'C:\\Old', 'path is gone'],
    ['access given back by hand', 'C:\\Undone', 'not in force'],
    ['no row yet', 'C:\\New', 'not applied yet'],
  ])('%s', (_, path, want) => expect(pathStatus(rows, path).text).toBe(want));
});

// A stand-in for the bound call: refusals by name, or a failed call.
function checker(refusals, fail) {
  const asked = [];
  const call = async (method, args) => {
    asked.push([method, args]);
    if (fail) return { ok: false, error: fail };
    const key = method === 'CheckApp' ? args.rule.exe : args.path;
    return { ok: true, value: refusals[key] || '' };
  };
  return { call, asked };
}

describe('addAppRule', () => {
  it.each([
    ['bare name added launch-only', {}, 'game.exe', {}, true, null, [{ exe: 'game.exe', path: '', methods: ['launch'] }]],
    ['refused by the engine', {}, 'explorer.exe', { 'explorer.exe': 'explorer.exe can never be blocked' }, false,
      { kind: 'bad', text: 'explorer.exe can never be blocked' }, []],
    ['already listed in another case', { apps: { rules: [{ exe: 'game.exe' }] } }, 'C:\\G\\GAME.EXE', {}, false,
      { kind: 'warn', text: 'game.exe is already in the list.' }, [{ exe: 'game.exe' }]],
    ['blank text asks nothing', {}, '  ', {}, false, undefined, undefined],
  ])('%s', async (_, draft, text, refusals, added, notice, rules) => {
    const { call } = checker(refusals);
    const got = await addAppRule(() => draft, text, call);
    expect(got.added).toBe(added);
    expect(got.notice).toEqual(notice ?? undefined);
    expect(draft.apps?.rules).toEqual(rules);
  });

  it('passes the recovery switch and reads the draft again after asking', async () => {
    const first = { apps: { enabled: false, confirm_recovery_tools: true } };
    const second = {};
    let n = 0;
    const { call, asked } = checker({});
    const got = await addAppRule(() => (n++ ? second : first), 'cmd.exe', call);
    expect(got.added).toBe(true);
    expect(asked[0][1].confirmed).toBe(true);
    expect(second.apps).toEqual({ enabled: true, rules: [{ exe: 'cmd.exe', path: '', methods: ['launch'] }] });
  });

  it('a failed check is the notice', async () => {
    const draft = {};
    const { call } = checker({}, 'the interface is gone');
    expect(await addAppRule(() => draft, 'game.exe', call)).toEqual({ added: false, notice: { kind: 'bad', text: 'the interface is gone' } });
  });
});

describe('addPathRule', () => {
  it.each([
    ['quoted folder', {}, '"C:\\Users\\alice\\Games"', true, null, [{ path: 'C:\\Users\\alice\\Games', audience: 'users' }]],
    ['refused', {}, 'C:\\Windows', false, { kind: 'bad', text: 'never' }, []],
    ['listed in another case', { paths: { rules: [{ path: 'C:\\Games' }] } }, 'c:\\games', false,
      { kind: 'warn', text: 'c:\\games is already in the list.' }, [{ path: 'C:\\Games' }]],
  ])('%s', async (_, draft, text, added, notice, rules) => {
    const { call } = checker({ 'C:\\Windows': 'never' });
    const got = await addPathRule(() => draft, text, call);
    expect(got.added).toBe(added);
    expect(got.notice).toEqual(notice ?? undefined);
    expect(draft.paths?.rules ?? []).toEqual(rules);
  });
});
