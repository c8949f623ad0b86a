// @vitest-environment node
// Focus sounds without an audio device: which sound gives way to a fourth,
// the fade's choice and curve, and the sample work behind a seamless loop.
import { describe, expect, it } from 'vitest';
import { evicted, fadeChoice, fadeGainAt } from '../soundmenu.js';
import { addEvent, blendEqualPower, blendLinear, levelled, limitPeak, noise, peakOf, rmsOf, trimSilence } from '../loops.js';

describe('choices', () => {
  it.each([
    ['room for one more', ['rain'], 'ocean', null],
    ['a fourth stops the first in the menu\'s order', ['white', 'ocean', 'rain'], 'fire', 'rain'],
    ['menu order, not the order pressed', ['calm', 'night', 'brown'], 'rain', 'brown'],
    ['pressing a playing one evicts nothing', ['rain', 'ocean', 'wind'], 'ocean', null],
  ])('%s', (_, playing, id, want) => {
    expect(evicted(playing, id)).toBe(want);
  });

  it.each([[0, 0], [-1, 0], [25, 25], [24.2, 25], [37, 25], [38, 50], [70, 50], [71, 90], [200, 90]])(
    '%f minutes left shows %i', (left, want) => { expect(fadeChoice(left)).toBe(want); });

  const end = 25 * 60;
  it.each([[0, 1], [24.5 * 60, 1], [24.75 * 60, 0.5], [end, 0], [end + 30, 0]])('a 25-minute fade at %f s: gain %f', (at, want) => {
    expect(fadeGainAt(at, end)).toBeCloseTo(want, 9);
  });
});

const seeded = (seed) => () => { seed = (seed * 1664525 + 1013904223) >>> 0; return seed / 2 ** 32; };
const RATE = 1000;

describe('loops', () => {
  it.each([
    ['trailing silence within 0.2 s is dropped', 150, 850],
    ['silence longer than 0.2 s is cut at 0.2 s only', 400, 800],
    ['no silence, nothing dropped', 0, 1000],
  ])('%s', (_, silent, want) => {
    const c = noise('white', 1000, seeded(1));
    c.fill(0, 1000 - silent);
    expect(trimSilence([c, c.slice()], RATE)[0]).toHaveLength(want);
  });

  it('a sample above the floor in one channel keeps it', () => {
    const a = new Float32Array(1000).fill(0.3);
    a.fill(0, 900);
    const b = a.slice();
    b[950] = 0.01;
    expect(trimSilence([a, b], RATE)[0]).toHaveLength(951);
  });

  it('equal-power blending shortens by a third at most and joins the seam', () => {
    const c = noise('white', 3000, seeded(2));
    const [out] = blendEqualPower([c], RATE);
    expect(out).toHaveLength(2000);
    expect(out[0]).toBeCloseTo(c[2000], 6);
    expect(out[999]).toBeCloseTo(c[999], 2);
    const long = blendEqualPower([new Float32Array(20000)], RATE)[0];
    expect(long).toHaveLength(16000);
  });

  it('linear blending keeps the loop length and starts where the tail left off', () => {
    const c = Float32Array.from({ length: 1400 }, (_, i) => i);
    const [out] = blendLinear([c], 1000);
    expect(out).toHaveLength(1000);
    expect(out[0]).toBe(1000);
    expect(out[999]).toBe(999);
  });

  it('levelling reaches the target loudness unless the peak would pass 0.95', () => {
    const quiet = [noise('pink', 20000, seeded(3))];
    expect(rmsOf(levelled(quiet))).toBeCloseTo(0.11, 3);
    const spiky = new Float32Array(20000);
    spiky[10] = 0.5;
    expect(peakOf(levelled([spiky]))).toBeCloseTo(0.95, 5);
    expect(peakOf(limitPeak([Float32Array.of(2, -3)]))).toBeCloseTo(0.95, 6);
    expect(limitPeak([Float32Array.of(0.5)])[0][0]).toBe(0.5);
  });

  it('an event near the end wraps to the start, panned by equal power', () => {
    const l = new Float32Array(1000);
    const r = new Float32Array(1000);
    addEvent([l, r], RATE, { at: 0.99, type: 'highpass', freq: 200, peak: 0.5, decay: 0.05, pan: -1 }, seeded(4));
    expect(peakOf([l.subarray(0, 40)])).toBeGreaterThan(0);
    expect(peakOf([r])).toBeCloseTo(0, 9);
  });
});
