// @vitest-environment node
// Websites allowed for a while, and the rule editors' lines.
import { describe, expect, it } from 'vitest';
import { allowEnd, allowSites, alsoBlocked, blockAgain, ruleLines, rulesFoot, runningAllows, timeLeft } from '../allowfor.js';

const now = new Date('2026-12-15T10:00:00Z');
const at = (min) => new Date(now.getTime() + min * 60000).toISOString().replace(/\.\d{3}Z$/, 'Z');

describe('allowing for a while', () => {
  it('allowing a site again replaces its end and drops ended entries', () => {
    const d = { filtering: { allow_for: [{ site: 'a.com', until: at(5) }, { site: 'old.com', until: at(-1) }, { site: 'b.com', until: at(30) }] } };
    allowSites(d, ['a.com'], allowEnd('60', now), now);
    expect(d.filtering.allow_for).toEqual([{ site: 'b.com', until: at(30) }, { site: 'a.com', until: at(60) }]);
  });

  it('until midnight is the coming local midnight', () => {
    const end = allowEnd('today', now);
    expect(end > now).toBe(true);
    expect([end.getHours(), end.getMinutes(), end.getSeconds()]).toEqual([0, 0, 0]);
    expect(end - now).toBeLessThanOrEqual(24 * 3600000);
  });

  it('"Block again" takes the companions of the same end, not one with another end', () => {
    const d = { filtering: { allow_for: [
      { site: 'a.com', until: at(15) }, { site: 'cdn-a.com', until: at(15) }, { site: 'img-a.com', until: at(60) }, { site: 'b.com', until: at(15) },
    ] } };
    blockAgain(d, 'a.com', ['cdn-a.com', 'img-a.com'], now);
    expect(d.filtering.allow_for.map((e) => e.site)).toEqual(['img-a.com', 'b.com']);
  });

  it('an ended entry is not running', () => {
    const d = { filtering: { allow_for: [{ site: 'a.com', until: at(0) }, { site: 'b.com', until: at(1) }] } };
    expect(runningAllows(d, now).map((e) => e.site)).toEqual(['b.com']);
  });

  it.each([[at(0.2), '1 min left'], [at(7.5), '8 min left'], [at(59), '59 min left'], [at(60), '1h 00m left'], [at(65), '1h 05m left']])(
    'until %s: %s', (until, want) => expect(timeLeft(until, now)).toBe(want));

  it.each([
    ['one not yet allowed', ['cdn.com', 'ok.com'], { text: 'It also loads cdn.com, which is blocked too.', button: 'Allow it too' }],
    ['several', ['x.com', 'y.com', 'z.com'], { text: 'It also loads x.com, y.com and z.com, which are blocked too.', button: 'Allow these too' }],
    ['all allowed already', ['ok.com', 'always.com'], null],
  ])('sites loaded alongside: %s', (_, alongside, want) => {
    const d = { filtering: { allow: ['always.com'], allow_for: [{ site: 'a.com', until: at(5) }, { site: 'ok.com', until: at(5) }] } };
    const got = alsoBlocked(d, alongside, now);
    expect(got && { text: got.text, button: got.button }).toEqual(want);
  });
});

describe('rule editors', () => {
  it('lines are trimmed, kept in their case, empty ones dropped', () => {
    expect(ruleLines('  /Example/ \r\n\nexample.com\r*://*.Example.org/*\n  ')).toEqual(['/Example/', 'example.com', '*://*.Example.org/*']);
  });
  it.each([[1, 0, '1 entry'], [3, 0, '3 entries'], [0, 0, '0 entries'], [4, 2, '4 entries, 2 that will not work']])(
    '%s lines, %s failing', (n, bad, want) => expect(rulesFoot(n, bad)).toBe(want));
});
