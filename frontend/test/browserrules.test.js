// @vitest-environment node
// The Browsers and Network screens' decisions: switches on unless off, the
// new-site ages, remote-tool ticks, lock exceptions, the catalogue filter
// and the extension badges.
import { describe, expect, it } from 'vitest';
import {
  addException, addSite, browserBadge, exceptionName, extensionStatus, filterBrowsers, newSiteChoices, onUnlessFalse,
  removeException, setToolStopped, shortBrowser, storedNewSiteDays, toolStopped,
} from '../browserrules.js';

describe('switches on unless explicitly off', () => {
  it.each([[undefined, true], [null, true], [true, true], [false, false]])('%j is %j', (v, want) => expect(onUnlessFalse(v)).toBe(want));
});

describe('new-site ages', () => {
  const labels = (stored) => newSiteChoices(stored).options.map((o) => o.label);
  it.each([
    ['unset means 30 days', undefined, ['Under 30 days', 'Under 3 months', 'Under a year'], 30],
    ['0 means 30 days', 0, ['Under 30 days', 'Under 3 months', 'Under a year'], 30],
    ['a listed age', 365, ['Under 30 days', 'Under 3 months', 'Under a year'], 365],
    ['60 sits between 30 days and 3 months', 60, ['Under 30 days', 'Under 60 days', 'Under 3 months', 'Under a year'], 60],
    ['7 comes first', 7, ['Under 7 days', 'Under 30 days', 'Under 3 months', 'Under a year'], 7],
    ['500 comes last', 500, ['Under 30 days', 'Under 3 months', 'Under a year', 'Under 500 days'], 500],
  ])('%s', (_, stored, want, chosen) => {
    expect(labels(stored)).toEqual(want);
    expect(newSiteChoices(stored).chosen).toBe(chosen);
  });
  it.each([[30, 0], ['30', 0], [90, 90], [60, 60]])('choosing %j stores %j', (days, want) => expect(storedNewSiteDays(days)).toBe(want));
});

describe('remote-access ticks', () => {
  it('unticking allows the tool once, ticking stops it again', () => {
    const d = { remote_access: { block: true, allow: ['teamviewer'] } };
    setToolStopped(d, 'anydesk', false);
    setToolStopped(d, 'anydesk', false);
    expect(d.remote_access.allow).toEqual(['teamviewer', 'anydesk']);
    expect(toolStopped(d, 'anydesk')).toBe(false);
    setToolStopped(d, 'anydesk', true);
    expect(d.remote_access.allow).toEqual(['teamviewer']);
    expect(toolStopped(d, 'anydesk')).toBe(true);
  });
  it('a draft without the section gets one', () => {
    const d = {};
    setToolStopped(d, 'rustdesk', false);
    expect(d.remote_access).toEqual({ block: false, allow: ['rustdesk'] });
  });
});

describe('browser lock exceptions', () => {
  it.each([['  Opera.EXE  ', 'opera.exe'], ['\tTor.exe\n', 'tor.exe'], ['', ''], [undefined, '']])('%j typed is %j', (typed, want) => expect(exceptionName(typed)).toBe(want));
  it('is added once whatever its case, and removed in every case', () => {
    const d = { browser_lock: { enabled: true, allow: ['Opera.exe'] } };
    addException(d, 'opera.exe');
    addException(d, 'tor.exe');
    expect(d.browser_lock.allow).toEqual(['Opera.exe', 'tor.exe']);
    d.browser_lock.allow.push('OPERA.EXE');
    removeException(d, 'opera.exe');
    expect(d.browser_lock.allow).toEqual(['tor.exe']);
  });
  it('a draft without the lock gets it switched off', () => {
    const d = {};
    addException(d, 'tor.exe');
    expect(d.browser_lock).toEqual({ enabled: false, allow: ['tor.exe'] });
  });
});

describe('catalogue filter', () => {
  const rows = [{ name: 'Opera GX', exe: 'opera.exe' }, { name: 'Tor Browser', exe: 'firefox.exe' }, { name: 'Yandex', exe: 'browser.exe' }];
  it.each([
    ['nothing typed keeps all', '', ['Opera GX', 'Tor Browser', 'Yandex']],
    ['inside the name, any case', 'rA g', ['Opera GX']],
    ['inside the executable only', 'FIREFOX', ['Tor Browser']],
    ['both fields', 'bro', ['Tor Browser', 'Yandex']],
    ['blanks round the text ignored', '  yandex ', ['Yandex']],
    ['no match', 'chrome', []],
  ])('%s', (_, text, want) => expect(filterBrowsers(rows, text).map((r) => r.name)).toEqual(want));
});

describe('extension badges', () => {
  const chrome = { browser: 'Google Chrome', storeId: 'c', installs: true, locked: true, enforced: true };
  const edge = { browser: 'Microsoft Edge', storeId: 'e', installs: true, locked: true, enforced: false };
  const other = { browser: 'Other', enforced: false };
  it.each([
    ['wanted but not saved', { browsers: [edge, other], enforced: 0 }, true, { text: 'not applied yet', tone: 'quiet' }],
    ['wanted and in force', { browsers: [chrome, edge, other], enforced: 1 }, true, { text: 'in force in 1 of 2', tone: 'ok' }],
    ['wanted and contested', { browsers: [{ ...edge, contested: true }], enforced: 0, contested: 1 }, true, { text: 'being removed', tone: 'bad' }],
    ['wanted and gone', { browsers: [{ ...edge, removed: true }], enforced: 0 }, true, { text: 'removed since applied', tone: 'bad' }],
    ['switched off but still in force', { browsers: [chrome], enforced: 1 }, false, { text: 'still in force in 1', tone: 'warn' }],
    ['not wanted, nothing in force', { browsers: [edge], enforced: 0 }, false, null],
  ])('%s', (_, st, wanted, want) => expect(extensionStatus(st, wanted)).toEqual(want));

  it.each([
    ['no store id', other, true, { text: 'Other — n/a', tone: 'quiet' }],
    ['enforced', chrome, true, { text: 'Chrome', tone: 'ok' }],
    ['locked only', { ...chrome, installs: false }, true, { text: 'Chrome — locked only', tone: 'warn' }],
    ['contested', { ...edge, contested: true, removed: true }, true, { text: 'Edge — removed', tone: 'bad' }],
    ['removed', { ...edge, removed: true }, true, { text: 'Edge — gone', tone: 'bad' }],
    ['wanted, not yet', edge, true, { text: 'Edge — not yet', tone: 'bad' }],
    ['not wanted', edge, false, { text: 'Edge', tone: 'quiet' }],
  ])('%s', (_, b, wanted, want) => expect(browserBadge(b, wanted)).toEqual(want));

  it.each([['Google Chrome', 'Chrome'], ['Mozilla Firefox', 'Firefox'], ['Brave', 'Brave'], ['Googleplex Browser', 'Googleplex Browser']])(
    'shortBrowser(%j)', (name, want) => expect(shortBrowser(name)).toBe(want));
});

describe('site lists', () => {
  it.each([
    ['a new site normalised', ['a.com'], 'HTTPS://www.B.com/x', ['a.com', 'b.com'], null],
    ['a listed site not twice', ['a.com'], 'www.a.com', ['a.com'], null],
    ['not a website', ['a.com'], 'localhost', ['a.com'], 'invalid'],
    ['an empty list', undefined, 'c.org', ['c.org'], null],
  ])('%s', (_, list, text, want, problem) => expect(addSite(list, text)).toEqual({ list: want, problem }));
});
