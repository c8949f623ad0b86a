// The sounds player, one per page: makes each sound's loop once (from its
// recording in the sounds folder when there is one, else from its recipe)
// and plays it through its own gain, a master gain and a gentle limiter.
// Audio starts only from a person's action: the audio context is made on
// the first play. Fades run on the audio clock so they keep time while the
// window is hidden; the page timer that ends a fade only tidies up.
import { blendEqualPower, limitPeak, RATE, trimSilence } from './loops.js';
import { RECIPES, renderRecipe } from './recipes.js';
import { DEFAULT_VOLUME, MISSING, RECORDED, SOUND_MENU } from './soundmenu.js';

const RISE = 2;
const FALL = 1.2;
const VOLUME_TAU = 0.08;
const FADE_RAMP = 30;

// Holds the master gain at full until 30 s before `end`, then ramps it to
// silence at `end` (seconds on the clock of the parameter's context).
export function scheduleFade(param, now, end) {
  param.cancelScheduledValues(now);
  param.setValueAtTime(1, now);
  param.setValueAtTime(1, Math.max(now, end - FADE_RAMP));
  param.linearRampToValueAtTime(0, end);
}

async function fromRecording(ac, id) {
  const res = await fetch(`sounds/${id}.ogg`);
  if (!res.ok) throw new Error(`no recording of ${id}`);
  const buf = await ac.decodeAudioData(await res.arrayBuffer());
  const chans = Array.from({ length: buf.numberOfChannels }, (_, c) => buf.getChannelData(c));
  const stereo = chans.length === 1 ? [chans[0], chans[0].slice()] : chans.slice(0, 2);
  return {
    channels: limitPeak(blendEqualPower(trimSilence(stereo, buf.sampleRate), buf.sampleRate)),
    rate: buf.sampleRate,
    from: 'recording',
  };
}

async function makeLoop(ac, id) {
  if (RECORDED.includes(id)) {
    try { return await fromRecording(ac, id); } catch (e) { /* the recipe stands in, when there is one */ }
  }
  const recipe = RECIPES[id];
  if (!recipe) throw new Error(MISSING);
  return { channels: await renderRecipe(recipe), rate: RATE, from: 'recipe' };
}

function createPlayer() {
  let ac = null;
  let master = null;
  const loops = new Map();   // id -> Promise of an AudioBuffer
  const origins = new Map(); // id -> 'recording' or 'recipe', once its loop is made
  const on = new Map();      // id -> {volume, gain, source, ready}
  const listeners = new Set();
  let fadeEnd = 0;
  let fadeTimer = null;
  const changed = () => listeners.forEach((f) => f());

  function context() {
    if (!ac) {
      ac = new AudioContext();
      master = ac.createGain();
      const limiter = ac.createDynamicsCompressor();
      limiter.threshold.value = -10; limiter.knee.value = 10; limiter.ratio.value = 4;
      limiter.attack.value = 0.01; limiter.release.value = 0.3;
      master.connect(limiter).connect(ac.destination);
    }
    if (ac.state === 'suspended') ac.resume();
    return ac;
  }

  function loopOf(id) {
    if (!loops.has(id)) {
      const made = makeLoop(ac, id).then(({ channels, rate, from }) => {
        origins.set(id, from);
        const b = ac.createBuffer(2, channels[0].length, rate);
        channels.forEach((c, i) => b.copyToChannel(c, i));
        return b;
      });
      made.catch(() => loops.delete(id));
      loops.set(id, made);
    }
    return loops.get(id);
  }

  async function play(id, volume = DEFAULT_VOLUME) {
    if (on.has(id)) return;
    const entry = { volume, gain: null, source: null, ready: false };
    on.set(id, entry);
    changed();
    try {
      context();
      const buffer = await loopOf(id);
      if (on.get(id) !== entry) return;
      entry.gain = ac.createGain();
      entry.gain.gain.setValueAtTime(0, ac.currentTime);
      entry.gain.gain.linearRampToValueAtTime(entry.volume, ac.currentTime + RISE);
      entry.source = ac.createBufferSource();
      entry.source.buffer = buffer;
      entry.source.loop = true;
      entry.source.connect(entry.gain).connect(master);
      entry.source.start(0, Math.random() * 0.8 * buffer.duration);
      entry.ready = true;
      changed();
    } catch (e) {
      if (on.get(id) === entry) on.delete(id);
      changed();
      throw e;
    }
  }

  function stop(id) {
    const entry = on.get(id);
    if (!entry) return;
    on.delete(id);
    if (entry.source) {
      const t = ac.currentTime;
      entry.gain.gain.cancelScheduledValues(t);
      entry.gain.gain.setValueAtTime(entry.gain.gain.value, t);
      entry.gain.gain.linearRampToValueAtTime(0, t + FALL);
      entry.source.stop(t + FALL + 0.1);
    }
    if (on.size === 0) cancelFade();
    changed();
  }

  function setVolume(id, v) {
    const entry = on.get(id);
    if (!entry) return;
    entry.volume = Math.min(1, Math.max(0, v));
    if (entry.gain) entry.gain.gain.setTargetAtTime(entry.volume, ac.currentTime, VOLUME_TAU);
  }

  function fadeOut(minutes) {
    cancelFade(true);
    const seconds = minutes * 60;
    fadeEnd = Date.now() + seconds * 1000;
    if (ac) scheduleFade(master.gain, ac.currentTime, ac.currentTime + seconds);
    fadeTimer = setTimeout(() => { [...on.keys()].forEach(stop); cancelFade(); }, seconds * 1000 + 500);
    changed();
  }

  function cancelFade(quiet) {
    clearTimeout(fadeTimer);
    fadeTimer = null;
    fadeEnd = 0;
    if (master) {
      master.gain.cancelScheduledValues(ac.currentTime);
      master.gain.setValueAtTime(1, ac.currentTime);
    }
    if (!quiet) changed();
  }

  return {
    ids: () => SOUND_MENU.map((s) => s.id),
    play, stop, setVolume, fadeOut, cancelFade: () => cancelFade(),
    stopAll: () => [...on.keys()].forEach(stop),
    isPlaying: (id) => on.has(id),
    isReady: (id) => !!(on.get(id) && on.get(id).ready),
    volumeOf: (id) => (on.get(id) ? on.get(id).volume : DEFAULT_VOLUME),
    count: () => on.size,
    playingIds: () => SOUND_MENU.map((s) => s.id).filter((id) => on.has(id)),
    fadeEndsAt: () => fadeEnd,
    onChange: (f) => { listeners.add(f); return () => listeners.delete(f); },
    // The made loop of a sound, for measuring it.
    loop: (id) => loops.get(id) || null,
    // Where a made loop came from: 'recording' or 'recipe'; null before.
    origin: (id) => origins.get(id) || null,
    // The master gain's value now, for measuring a fade.
    masterGain: () => (master ? master.gain.value : 1),
  };
}

export const player = createPlayer();
