// The Protection, Recovery and first-run screens' rules: layer wording and
// links, the password card's buttons, the partner dialogs' code checks and
// refusals, the QR picture kept out of the page's markup, the recovery
// hatches per machine, and setup's picks.
import { describe, expect, it } from 'vitest';
import { forSomeoneElse, layerLink, layersSubtitle, passwordButtons } from '../layers.js';
import { addProblem, addReady, codeDigits, plainName, qrSource, removeAsk, removeOutcome } from '../partnerwords.js';
import { qrImage } from '../partner.js';
import { gapsOf, hatchesFor } from '../hatches.js';
import { answersOf, chosen, pick, preselect, setupSubtitle } from '../setupflow.js';
import { announceSetupDone, setupDoneAlert } from '../setupdone.js';

describe('layers', () => {
  const layer = (inPlace, go) => ({ name: 'x', detail: '', inPlace, go });
  it.each([
    [[true, true, true, true, true], '5 of 5 layers in place'],
    [[false, true, false, false, true], '2 of 5 layers in place'],
    [[], '0 of 0 layers in place'],
  ])('counts %j', (on, want) => expect(layersSubtitle(on.map((v) => layer(v)))).toBe(want));

  it.each([
    ['in place', layer(true, 'protection#protect-delay'), null],
    ['a card below', layer(false, 'protection#protect-delay'), 'Turn on below'],
    ['another screen', layer(false, 'browsers:lockdown'), 'Open Browsers'],
    ['a screen that is not there', layer(false, 'nowhere:x'), 'Open settings'],
    ['nowhere to go', layer(false, undefined), null],
  ])('%s', (_, l, want) => {
    const link = layerLink(l);
    expect(link ? link.label : null).toBe(want);
    if (link) expect(link.go).toBe(l.go);
  });

  it.each([
    ['nothing set', {}, { change: 'Set a password', remove: false }],
    ['a password', { password_hash: 'h' }, { change: 'Change password', remove: true }],
    ['a password and a partner', { password_hash: 'h', partner: { name: 'Sam', key: 'k' } }, { change: 'Change password', remove: false }],
  ])('password buttons with %s', (_, protection, want) => expect(passwordButtons({ protection })).toEqual(want));
});

describe('someone else protected', () => {
  it.each([
    ['nothing', {}, false],
    ['the browser lock alone', { browser_lock: { enabled: true } }, false],
    ['private browsing ended alone', { browsers: { block_incognito: true } }, false],
    ['both', { browser_lock: { enabled: true }, browsers: { block_incognito: true } }, true],
  ])('%s', (_, settings, want) => expect(forSomeoneElse(settings)).toBe(want));
});

describe('adding a partner', () => {
  it.each([
    ['123456', false, '', true], ['123 456', false, '', true], ['12345', false, '', false], ['1234567', false, '', false],
    ['12a3456', false, '', true], ['123456', true, '', false], ['123456', true, 'pw', true],
  ])('code %j, password needed %s (%j): ready %s', (code, needPassword, password, want) => {
    expect(addReady({ code, needPassword, password })).toBe(want);
  });

  it('counts only digits', () => expect(codeDigits(' 12-34 56 ')).toBe('123456'));

  it.each([
    [{ wrongCode: true, error: 'that code does not match: scan again' }, 'That code does not match: scan again'],
    [{ wrongPassword: true }, 'That is not the settings password.'],
    [{ needsPassword: true }, 'The settings password is needed.'],
    [{ error: 'the disk is full' }, 'the disk is full'],
    [{}, 'The partner could not be added.'],
  ])('refusal %j', (r, want) => expect(addProblem(r)).toBe(want));

  it('shows the QR picture as an image, never as markup', () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" onload="window.hit=1"><script>window.hit=2</script><rect width="4" height="4"/></svg>';
    const img = qrImage(svg);
    document.body.append(img);
    expect(img.tagName).toBe('IMG');
    expect(img.getAttribute('src').startsWith('data:image/svg+xml')).toBe(true);
    expect(decodeURIComponent(qrSource(svg).slice(qrSource(svg).indexOf(',') + 1))).toBe(svg);
    expect(document.querySelectorAll('svg, script, rect')).toHaveLength(0);
    expect(window.hit).toBeUndefined();
    img.remove();
  });
});

describe('removing a partner', () => {
  const st = { removeWaits: '1 week', removeNowWaits: '' };
  it.each([
    ['now, no wait', st, true, 'Remove Sam now?', 'Ask Sam for the code their phone shows now. With it, Sam is removed straight away.', "Code from Sam's phone"],
    ['now under a delay', { ...st, removeNowWaits: '1 day' }, true, 'Remove Sam now?',
      'Ask Sam for the code their phone shows now. With it, Sam is removed after the 1 day unblock delay.', "Code from Sam's phone"],
    ['later', st, false, 'Remove Sam as your partner?',
      "With the code from Sam's phone, Sam is removed straight away. Without one, leave the box empty: it waits 1 week, and until then Sam's code is still the key.",
      "Code from Sam's phone (optional)"],
  ])('asks %s', (_, state, now, title, body, label) => expect(removeAsk('Sam', state, now)).toEqual({ title, body, label }));

  it.each([
    [{ ok: true, delay: '1 week' }, '', { kind: 'info', title: 'Held back for 1 week', body: 'Sam stays your partner until then.' }],
    [{ ok: true, delay: '' }, '123456', { kind: 'ok', title: 'Partner removed', body: 'Sam agreed, with their code.' }],
    [{ ok: true }, '', { kind: 'ok', title: 'Partner removed', body: '' }],
    [{ ok: false, wrongPassword: true }, '1', { kind: 'bad', title: 'That code is not correct',
      body: 'Nothing was changed. The code changes every 30 seconds, so ask for the one showing now.' }],
    [{ error: 'boom' }, '', { kind: 'bad', title: 'Could not remove the partner', body: 'boom' }],
  ])('answer %j', (r, code, want) => expect(removeOutcome(r, 'Sam', code)).toEqual(want));
});

describe('recovery', () => {
  it.each([[true, 4], [false, 3], [undefined, 3]])('with the content filter %s: %i hatches', (has, n) => {
    const h = hatchesFor(has);
    expect(h).toHaveLength(n);
    expect(h.some((x) => x.command === 'brisel-svc -restore-web-filter')).toBe(n === 4);
  });

  it.each([
    [null, null],
    [{ items: [{ name: 'DNS', state: 'enforced' }] }, null],
    [{ items: [{ name: 'DNS', state: 'gap', fix: 'Start the service' }] }, { title: 'One thing is not working right now', lines: ['DNS — Start the service'] }],
    [{ items: [{ name: 'A', state: 'gap' }, { name: 'B', state: 'off' }, { name: 'C', state: 'gap', fix: 'f' }] },
      { title: '2 things are not working right now', lines: ['A', 'C — f'] }],
  ])('gaps of %j', (health, want) => expect(gapsOf(health)).toEqual(want));
});

describe('first-run picks', () => {
  const goals = { key: 'goals', multi: true, answers: [] };
  const undo = { key: 'undo', default: 'partner', answers: [] };
  const remote = { key: 'remote', multi: true, defaults: ['quickassist'], answers: [] };

  it('preselects defaults, copied', () => {
    const picks = preselect([goals, remote, undo]);
    expect(picks).toEqual({ goals: [], remote: ['quickassist'], undo: 'partner' });
    picks.remote.push('x');
    expect(remote.defaults).toEqual(['quickassist']);
    expect(chosen(picks, undo, 'partner')).toBe(true);
  });

  it('keeps the order goals were first picked, and a second pick unpicks', () => {
    let p = preselect([goals, undo]);
    for (const v of ['gambling', 'adult', 'social', 'adult']) p = pick(p, goals, v);
    p = pick(p, undo, 'none');
    expect(answersOf(p)).toEqual({ goals: ['gambling', 'social'], undo: 'none', remote: [] });
    expect(chosen(p, goals, 'adult')).toBe(false);
  });

  it('sends "none" when nothing undoes', () => expect(answersOf({})).toEqual({ goals: [], undo: 'none', remote: [] }));

  it.each([[3, '3 questions · about a minute'], [1, '1 question · about a minute']])('%i questions', (n, want) => {
    expect(setupSubtitle(n)).toBe(want);
  });
});

describe('what setup changed', () => {
  it('is shown once, on whichever screen draws it first', () => {
    announceSetupDone(['ads, trackers, malware and scams blocked', 'gambling blocked']);
    const alert = setupDoneAlert('enforcement');
    expect(alert.querySelector('strong').textContent).toBe('Set up. What changed:');
    expect([...alert.querySelectorAll('li')].map((l) => l.textContent)).toEqual(['ads, trackers, malware and scams blocked', 'gambling blocked']);
    expect(setupDoneAlert('dashboard')).toBeNull();
    expect(setupDoneAlert('enforcement')).toBeNull();
  });
});

// Characters that set text direction never reach a sentence from a name.
describe('plainName', () => {
  it.each([
    ['a right-to-left override', 'Sam\u202Eevil', 'Samevil'],
    ['isolates and marks', ' \u2067\u05E9\u05E8\u2069\u200F Ana\u200E ', '\u05E9\u05E8 Ana'],
    ['nothing to drop', 'Sam', 'Sam'],
    ['none given', undefined, ''],
  ])('%s', (_, name, want) => expect(plainName(name)).toBe(want));
});
