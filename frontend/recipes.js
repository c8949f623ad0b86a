// The synthesised sounds: each recipe renders its layers offline (noise
// through filters and gains, with slow modulation), then writes its events
// (drops, crackles, pops) straight into the samples. Used for the noises
// always, and for the recorded kinds when no recording can be loaded.
import { addEvent, blendLinear, levelled, noise, RATE, SEAM_SECONDS } from './loops.js';

const between = (a, b) => a + Math.random() * (b - a);

function noiseBuffer(ac, kind, seconds) {
  const n = Math.ceil(seconds * ac.sampleRate);
  const b = ac.createBuffer(2, n, ac.sampleRate);
  for (let c = 0; c < 2; c++) b.copyToChannel(noise(kind, n), c);
  return b;
}

// One layer: a source through filters, a gain and a pan, started at 0.
function layer(ac, src, { filters = [], gain = 1, pan = 0 }) {
  let node = src;
  const made = filters.map(([type, freq, q]) => {
    const f = ac.createBiquadFilter();
    f.type = type;
    f.frequency.value = freq;
    if (q !== undefined) f.Q.value = q;
    node.connect(f);
    node = f;
    return f;
  });
  const g = ac.createGain();
  g.gain.value = gain;
  const p = ac.createStereoPanner();
  p.pan.value = pan;
  node.connect(g).connect(p).connect(ac.destination);
  src.start(0);
  return { filters: made, gain: g };
}

function noiseLayer(ac, kind, seconds, opts) {
  const s = ac.createBufferSource();
  s.buffer = noiseBuffer(ac, kind, seconds);
  return layer(ac, s, opts);
}

// Ramps a parameter to a fresh value every `every` seconds until `end`.
function wander(param, end, every, value) {
  for (let t = 0; t < end; t += between(...every)) param.linearRampToValueAtTime(value(), t);
}

const events = (len, every, make) => {
  const out = [];
  for (let t = between(...every); t < len; t += between(...every)) out.push(...[].concat(make(t)));
  return out;
};

const NOTE = (midi) => 440 * 2 ** ((midi - 69) / 12);
const CHORDS = [[45, 52, 57, 60, 64], [41, 48, 53, 57, 60], [48, 55, 60, 64, 67], [43, 50, 55, 59, 62]];

function calmChords(ac, loop) {
  const bus = ac.createBiquadFilter();
  bus.type = 'lowpass'; bus.frequency.value = 950; bus.Q.value = 0.4;
  const out = ac.createGain();
  out.gain.value = 0.5;
  bus.connect(out).connect(ac.destination);
  const quarter = loop / 4;
  [0, 1, 2, 3, 0].forEach((chord, i) => {
    const at = i * quarter;
    const env = ac.createGain();
    env.gain.setValueAtTime(0, at);
    env.gain.linearRampToValueAtTime(0.045, at + 6);
    env.gain.setValueAtTime(0.045, at + quarter);
    env.gain.linearRampToValueAtTime(0, at + quarter + 9);
    env.connect(bus);
    for (const midi of CHORDS[chord]) {
      for (const cents of [-5, 5]) {
        const o = ac.createOscillator();
        o.type = 'triangle'; o.frequency.value = NOTE(midi); o.detune.value = cents;
        o.connect(env); o.start(at); o.stop(Math.min(at + quarter + 9, loop + SEAM_SECONDS));
      }
    }
  });
}

function cricket(ac, end, freq, pan, loud) {
  const o = ac.createOscillator();
  o.frequency.value = freq;
  const g = ac.createGain();
  g.gain.value = 0;
  const lp = ac.createBiquadFilter();
  lp.type = 'lowpass'; lp.frequency.value = 5200;
  const p = ac.createStereoPanner();
  p.pan.value = pan;
  o.connect(g).connect(lp).connect(p).connect(ac.destination);
  o.start(0);
  for (let t = between(0, 6); t < end;) {
    const sing = t + between(2, 5);
    for (; t < sing && t < end; t += between(0.8, 1.2)) {
      for (let k = 0; k < 3; k++) {
        const s = t + k * 0.05;
        g.gain.setValueAtTime(0, s); g.gain.linearRampToValueAtTime(loud, s + 0.005); g.gain.linearRampToValueAtTime(0, s + 0.03);
      }
    }
    t = sing + between(6, 14);
  }
}

// Each recipe: loop seconds, a build(ac, seconds) of its layers, and its events.
export const RECIPES = Object.freeze({
  brown: { loop: 30, build: (ac, s) => { noiseLayer(ac, 'brown', s, { filters: [['highpass', 22], ['lowpass', 1400]] }); } },
  pink: { loop: 30, build: (ac, s) => { noiseLayer(ac, 'pink', s, { filters: [['lowpass', 9000]] }); } },
  white: { loop: 30, build: (ac, s) => { noiseLayer(ac, 'white', s, { filters: [['lowpass', 10500]] }); } },
  rain: {
    loop: 40,
    build: (ac, s) => {
      noiseLayer(ac, 'pink', s, { filters: [['highpass', 450], ['lowpass', 7000]], gain: 0.5 });
      noiseLayer(ac, 'brown', s, { filters: [['lowpass', 220]], gain: 0.25 });
    },
    events: (len) => events(len, [0.012, 0.07], (at) => {
      const peak = between(0.02, 0.14) * (Math.random() < 0.08 ? 2.2 : 1);
      return { at, type: 'bandpass', freq: between(1800, 6500), q: between(0.8, 3), peak, decay: between(0.015, 0.06), pan: between(-0.85, 0.85) };
    }),
  },
  ocean: {
    loop: 48,
    build: (ac, s) => {
      noiseLayer(ac, 'brown', s, { filters: [['lowpass', 400]], gain: 0.2 });
      for (const pan of [-0.45, 0.45]) {
        const l = noiseLayer(ac, 'pink', s, { filters: [['lowpass', 300, 0.5]], gain: 0.04, pan });
        for (let t = 0; t < s;) {
          const len = between(7, 11.5);
          const crest = t + len * between(0.35, 0.45);
          l.gain.gain.linearRampToValueAtTime(between(0.55, 0.85), crest);
          l.filters[0].frequency.linearRampToValueAtTime(between(1300, 2200), crest);
          l.gain.gain.linearRampToValueAtTime(0.05, t + len);
          l.filters[0].frequency.linearRampToValueAtTime(280, t + len);
          t += len;
        }
      }
    },
  },
  wind: {
    loop: 60,
    build: (ac, s) => {
      for (const pan of [-0.6, 0.6]) {
        const side = noiseLayer(ac, 'pink', s, { filters: [['bandpass', 500, 0.9]], gain: 0.3, pan });
        wander(side.filters[0].frequency, s, [2, 5], () => between(260, 950));
        wander(side.gain.gain, s, [2, 5], () => between(0.12, 0.7));
      }
      const whistle = noiseLayer(ac, 'white', s, { filters: [['bandpass', 1600, 9]], gain: 0.02 });
      wander(whistle.filters[0].frequency, s, [3, 7], () => between(1100, 2300));
      wander(whistle.gain.gain, s, [3, 7], () => between(0, 0.06));
    },
  },
  fire: {
    loop: 40,
    build: (ac, s) => {
      const roar = noiseLayer(ac, 'brown', s, { filters: [['lowpass', 520]], gain: 0.6 });
      wander(roar.gain.gain, s, [1.5, 4], () => between(0.4, 0.8));
    },
    events: (len) => [
      ...events(len, [0.05, 0.7], (at) => Array.from({ length: 1 + Math.floor(Math.random() * 6) }, (_, k) => ({
        at: at + k * between(0.005, 0.03), type: 'highpass', freq: between(1200, 3200), peak: between(0.05, 0.4), decay: between(0.004, 0.018), pan: between(-0.7, 0.7) }))),
      ...events(len, [1.2, 4], (at) => ({ at, type: 'bandpass', freq: between(280, 750), q: 1.2, peak: between(0.3, 0.6), decay: between(0.03, 0.08), pan: between(-0.5, 0.5) })),
    ],
  },
  night: {
    loop: 60,
    build: (ac, s) => {
      const low = noiseLayer(ac, 'brown', s, { filters: [['lowpass', 280]], gain: 0.3 });
      wander(low.gain.gain, s, [3, 7], () => between(0.18, 0.4));
      noiseLayer(ac, 'pink', s, { filters: [['bandpass', 700, 0.6]], gain: 0.04 });
      cricket(ac, s, 4100, -0.55, 0.011);
      cricket(ac, s, 3850, 0.6, 0.008);
    },
  },
  calm: {
    loop: 96,
    build: (ac, s) => {
      calmChords(ac, s - SEAM_SECONDS);
      noiseLayer(ac, 'pink', s, { filters: [['lowpass', 1800]], gain: 0.05 });
    },
  },
});

// Renders a recipe into a levelled, seamless loop: channels of Float32Array.
export async function renderRecipe(recipe) {
  const seconds = recipe.loop + SEAM_SECONDS;
  const ac = new OfflineAudioContext(2, Math.ceil(seconds * RATE), RATE);
  recipe.build(ac, seconds);
  const rendered = await ac.startRendering();
  const length = recipe.loop * RATE;
  const loop = blendLinear([rendered.getChannelData(0), rendered.getChannelData(1)], length);
  for (const ev of recipe.events ? recipe.events(recipe.loop) : []) addEvent(loop, RATE, ev);
  return levelled(loop);
}
