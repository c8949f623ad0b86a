// @vitest-environment node
// The calm page's wave: the urge's stages over twenty minutes, the breath's
// four seconds in and six out, the counter, and a still wave for reduced motion.
import { describe, expect, it } from 'vitest';
import { breathOf, counterText, urgeOf, waveAt } from '../wave.js';

describe('the wave', () => {
  it.each([
    [0, 'Rising', 'Breathe in'], [299, 'Rising', 'Breathe out'], [300, 'Cresting', 'Breathe in'], [599, 'Cresting', 'Breathe out'],
    [600, 'Passing', 'Breathe in'], [1199, 'Passing', 'Breathe out'], [1200, 'Passed', 'Breathe in'], [5000, 'Passed', 'Breathe in'],
  ])('at %i s: %s, %s', (t, stage, word) => {
    const w = waveAt(t);
    expect(w.stage).toBe(stage);
    expect(w.word).toBe(word);
  });

  it('the urge crests after about seven and a half minutes and is flat once passed', () => {
    const peak = [...Array(1200).keys()].reduce((best, t) => (urgeOf(t).urge > urgeOf(best).urge ? t : best), 0);
    expect(peak).toBeGreaterThan(420);
    expect(peak).toBeLessThan(480);
    expect(waveAt(1200).amplitude).toBe(12);
    expect(waveAt(peak).amplitude).toBeCloseTo(60, 3);
  });

  it.each([[0, 0], [2, 0.5], [4, 1], [7, 0.5], [10, 0]])('the breath lifts %i s in to %f', (t, lift) => {
    expect(breathOf(t).lift).toBeCloseTo(lift, 6);
  });

  it.each([[0, 'Breath 1 · just started'], [59, 'Breath 6 · just started'], [60, 'Breath 7 · 1 min'], [450, 'Breath 46 · 7 min']])(
    'counter at %i s: %s', (t, want) => { expect(counterText(t)).toBe(want); });

  it('the curve spans the drawing every 4 units; reduced motion keeps it and the rider still', () => {
    const w = waveAt(33);
    expect(w.points).toHaveLength(101);
    expect(w.points[100][0]).toBe(400);
    expect(waveAt(33, true).points).toEqual(waveAt(34, true).points.map(([x], i) => [x, waveAt(33, true).points[i][1]]));
    expect(waveAt(2, true).rider.r).toBe(5);
    expect(waveAt(2).rider.r).toBeCloseTo(6.25, 6);
  });
});
