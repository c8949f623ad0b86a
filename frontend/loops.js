// Turning rendered or recorded samples into seamless loops, and the noise
// and filtered bursts the synthesised sounds are made of. Works on arrays
// of Float32Array channels; pure apart from the random numbers passed in.

export const RATE = 44100;
export const SEAM_SECONDS = 4;
export const TARGET_RMS = 0.11;
export const PEAK = 0.95;
export const SILENT = 1e-5;

// Drops trailing silence (every channel at or under SILENT) from the last 0.2 s.
export function trimSilence(channels, rate) {
  const n = channels[0].length;
  const floor = Math.max(0, n - Math.round(0.2 * rate));
  let end = n;
  while (end > floor && channels.every((c) => Math.abs(c[end - 1]) <= SILENT)) end--;
  return end === n ? channels : channels.map((c) => c.slice(0, end));
}

// Blends the last f samples into the first f by equal power (sine in,
// cosine out); the loop comes out f samples shorter.
export function blendEqualPower(channels, rate) {
  const n = channels[0].length;
  const f = Math.min(Math.round(SEAM_SECONDS * rate), Math.floor(n / 3));
  return channels.map((c) => {
    const out = c.slice(0, n - f);
    for (let i = 0; i < f; i++) {
      const a = (Math.PI / 2) * (i / f);
      out[i] = c[i] * Math.sin(a) + c[n - f + i] * Math.cos(a);
    }
    return out;
  });
}

// Blends the samples past the loop's end linearly into its start.
export function blendLinear(channels, length) {
  return channels.map((c) => {
    const f = c.length - length;
    const out = c.slice(0, length);
    for (let i = 0; i < f; i++) out[i] = c[i] * (i / f) + c[length + i] * (1 - i / f);
    return out;
  });
}

export function peakOf(channels) {
  let p = 0;
  for (const c of channels) for (let i = 0; i < c.length; i++) p = Math.max(p, Math.abs(c[i]));
  return p;
}

export function rmsOf(channels, from = 0, to = channels[0].length) {
  let sum = 0;
  for (const c of channels) for (let i = from; i < to; i++) sum += c[i] * c[i];
  return Math.sqrt(sum / (channels.length * Math.max(1, to - from)));
}

const scaled = (channels, k) => (k === 1 ? channels : channels.map((c) => c.map((v) => v * k)));

// Scaled down so the peak is at most PEAK.
export const limitPeak = (channels) => { const p = peakOf(channels); return scaled(channels, p > PEAK ? PEAK / p : 1); };

// Scaled to TARGET_RMS, but never above a peak of PEAK.
export function levelled(channels) {
  const r = rmsOf(channels);
  const p = peakOf(channels);
  if (!r) return channels;
  return scaled(channels, Math.min(TARGET_RMS / r, p ? PEAK / p : Infinity));
}

// Noise colours; `rnd` gives uniform numbers in [0, 1).
export function noise(kind, n, rnd = Math.random) {
  const out = new Float32Array(n);
  let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, last = 0;
  for (let i = 0; i < n; i++) {
    const w = rnd() * 2 - 1;
    if (kind === 'white') out[i] = 0.5 * w;
    else if (kind === 'brown') { last = (last + 0.02 * w) / 1.02; out[i] = last * 3.5; } else {
      b0 = 0.99886 * b0 + w * 0.0555179; b1 = 0.99332 * b1 + w * 0.0750759; b2 = 0.96900 * b2 + w * 0.1538520;
      b3 = 0.86650 * b3 + w * 0.3104856; b4 = 0.55000 * b4 + w * 0.5329522; b5 = -0.7616 * b5 - w * 0.0168980;
      out[i] = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.11;
      b6 = w * 0.115926;
    }
  }
  return out;
}

// Biquad coefficients (Audio EQ Cookbook), normalised by a0.
export function biquad(type, freq, q, rate) {
  const w = (2 * Math.PI * freq) / rate;
  const cos = Math.cos(w);
  const alpha = Math.sin(w) / (2 * q);
  const [b0, b1, b2] = type === 'bandpass' ? [alpha, 0, -alpha] : [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2];
  const a0 = 1 + alpha;
  return { b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

// Adds one filtered burst of noise at `at` seconds, wrapping past the
// loop's end to its start. ev: {at, type, freq, q, peak, decay, pan}.
export function addEvent(channels, rate, ev, rnd = Math.random) {
  const k = biquad(ev.type, ev.freq, ev.q || 0.707, rate);
  const n = channels[0].length;
  const attack = Math.max(1, Math.round(0.0015 * rate));
  const len = attack + Math.round(ev.decay * rate);
  const tau = (ev.decay / 9) * rate;
  const angle = ((ev.pan + 1) * Math.PI) / 4;
  const gains = channels.length > 1 ? [Math.cos(angle), Math.sin(angle)] : [1];
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  const start = Math.round(ev.at * rate);
  for (let i = 0; i < len; i++) {
    const x = rnd() * 2 - 1;
    const y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
    x2 = x1; x1 = x; y2 = y1; y1 = y;
    const env = i < attack ? i / attack : Math.exp(-(i - attack) / tau);
    const at = (start + i) % n;
    for (let c = 0; c < channels.length; c++) channels[c][at] += y * env * ev.peak * gains[c];
  }
}
