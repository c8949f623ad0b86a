// The calm page's wave as numbers: an urge that rises, crests and passes
// over twenty minutes, a breath of four seconds in and six out, and the
// curve with its rider in a 400 x 220 drawing. Pure, so a test can hold
// the clock still and read it.

export const URGE_SECONDS = 1200;
export const BREATH = Object.freeze({ in: 4, out: 6 });
export const STAGES = Object.freeze(['Rising', 'Cresting', 'Passing']);

const ease = (p) => 0.5 - 0.5 * Math.cos(Math.PI * p);

export function urgeOf(t) {
  const s = Math.min(1, t / URGE_SECONDS);
  return { s, urge: s < 1 ? Math.sin(Math.PI * s ** 0.7) : 0 };
}

export function stageOf(s) {
  if (s < 0.25) return 'Rising';
  if (s < 0.5) return 'Cresting';
  return s < 1 ? 'Passing' : 'Passed';
}

export function breathOf(t) {
  const c = ((t % (BREATH.in + BREATH.out)) + BREATH.in + BREATH.out) % (BREATH.in + BREATH.out);
  if (c < BREATH.in) return { word: 'Breathe in', lift: ease(c / BREATH.in) };
  return { word: 'Breathe out', lift: 1 - ease((c - BREATH.in) / BREATH.out) };
}

// The counter: "Breath 3 · just started", "Breath 40 · 6 min".
export function counterText(t) {
  const n = Math.floor(t / (BREATH.in + BREATH.out)) + 1;
  const m = Math.floor(t / 60);
  return `Breath ${n} · ${m < 1 ? 'just started' : `${m} min`}`;
}

// Everything drawn at t seconds: the curve's points, the rider, the word and stage.
export function waveAt(t, reduced = false) {
  const { s, urge } = urgeOf(t);
  const amplitude = 12 + 48 * urge;
  const travel = reduced ? 0 : 0.35 * t;
  const y = (x) => 110 - amplitude * Math.sin(2 * Math.PI * (x / 200 - travel)) * (0.55 + 0.45 * Math.cos(Math.PI * (x - 200) / 400));
  const points = [];
  for (let x = 0; x <= 400; x += 4) points.push([x, y(x)]);
  const b = breathOf(t);
  const lift = reduced ? 0 : b.lift;
  return { points, amplitude, stage: stageOf(s), word: b.word, rider: { x: 200, y: y(200) - 10 * lift, r: 5 + 2.5 * lift } };
}
