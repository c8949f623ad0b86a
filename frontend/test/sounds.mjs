// Drives Debian's chromium against the interface and plays every focus
// sound from its tile, one after another, reporting as one JSON object for
// each: whether it plays, where its loop came from (its recording from the
// program's sounds/ folder, or its recipe), the loop's length, how the
// program answered for its recording, and how even the loudness stays across
// the loop's seam. Called with one JSON argument: {url, shots}.
import { runSteps, settle, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

// The loop's loudness in 50 ms windows (long enough that the slow swell of
// low noise does not read as a drop), read around its seam as playing wraps
// it (the last second, then the first): the quietest of the windows within
// 100 ms of the seam against the median of them all. A gap or a drop at the
// seam shows as a quiet window there.
const seamOf = (page, id) => page.evaluate(async (s) => {
  const { player } = await import('/sounds.js');
  const loop = await player.loop(s);
  const w = Math.round(loop.sampleRate / 20);
  const span = loop.sampleRate;
  const ch = [loop.getChannelData(0), loop.getChannelData(1)];
  const at = (i) => (i + loop.length) % loop.length;
  const rms = [];
  for (let start = -span; start + w <= span; start += w) {
    let sum = 0;
    for (const c of ch) for (let k = start; k < start + w; k++) sum += c[at(k)] ** 2;
    rms.push(Math.sqrt(sum / (2 * w)));
  }
  const median = [...rms].sort((a, b) => a - b)[rms.length >> 1];
  const middle = rms.length >> 1;
  const nearSeam = rms.slice(middle - 2, middle + 2);
  return { seconds: loop.duration, seam: Math.min(...nearSeam) / median };
}, id);

async function everySound(page, out) {
  const answers = {};
  page.on('response', (r) => {
    const m = r.url().match(/\/sounds\/([a-z]+)\.ogg$/);
    if (m) answers[m[1]] = { status: r.status(), type: r.headers()['content-type'] };
  });
  await page.click('.nav-item[data-screen="sounds"]');
  await page.waitForSelector('#sounds', T);
  const ids = await page.evaluate(async () => (await import('/sounds.js')).player.ids());
  out.sounds = {};
  for (const id of ids) {
    await page.click(`[data-sound="${id}"] .sound-press`);
    // Ready, or given up: a sound that cannot be made is no longer marked
    // playing, and its toast says why.
    await settle(page, async (s) => {
      const { player } = await import('/sounds.js');
      return player.isReady(s) || !player.isPlaying(s);
    }, id);
    const state = await page.evaluate(async (s) => {
      const { player } = await import('/sounds.js');
      return { playing: player.isPlaying(s), from: player.origin(s) };
    }, id);
    if (!state.playing) {
      const toasts = await page.$$eval('.toast', (all) => all.map((t) => t.textContent.trim()));
      out.sounds[id] = { ...state, answer: answers[id] || null, toasts };
      continue;
    }
    out.sounds[id] = { ...state, ...(await seamOf(page, id)), answer: answers[id] || null };
    if (id === 'cafe') await shoot(page, cfg.shots, 'sounds-cafe');
    await page.click(`[data-sound="${id}"] .sound-press`);
    await settle(page, async (s) => !(await import('/sounds.js')).player.isPlaying(s), id);
  }
  out.toasts = await page.$$eval('.toast', (all) => all.map((t) => t.textContent.trim()));
}

await runSteps('brisel-sounds-chromium', cfg.url, { everySound }, {
  args: ['--autoplay-policy=no-user-gesture-required'], ready: (page) => page.waitForSelector('#hero', T),
});
