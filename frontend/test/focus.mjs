// Drives Debian's chromium against the interface with Playwright's clock
// and reports as one JSON object what a person would see: hard moments of
// 1, 4 and 24 hours and the calm page's wave; the focus start screen
// (Deep's cap, an unsaved category change saved before the start), full
// view, Esc and stopping, the tick into a break and the end back at the
// start screen; and the focus sounds,
// measured from their made loops rather than listened to. Called with one
// JSON argument: {url, shots, fixture} where fixture is an Ogg recording
// whose end the codec padded with silence; it stands in for night's
// recording, rain's is damaged and Café's is missing.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runSteps, settle, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

async function shoot(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(cfg.shots, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
}

const subtitle = (page) => page.textContent('.titlebar .subtitle');
const pageNow = (page) => page.evaluate(() => Date.now());

// The dialog as the tray's "Hard moment" opens it.
const trayDialog = (page) => page.evaluate(async () => {
  const m = await import('/main.js');
  const h = await import('/hardmoment.js');
  h.openHardMoment(m.state, m.screenContext());
});

const untilNow = (page) => page.evaluate(async () => (await import('/main.js')).state.dash.settings.protection.hard_moment_until || null);

async function hardMoments(page, out) {
  out.hard = [];
  await page.click('#hard-moment-card button:has-text("Hard moment")');
  for (const hours of [1, 4, 24]) {
    if (hours > 1) {
      await trayDialog(page);
      out.hard.push({ heading: await page.textContent('#dialog h2') });
      if (hours === 4) await shoot(page, 'hard-moment-dialog');
    }
    const before = { until: await untilNow(page),
      said: await page.evaluate(() => (document.getElementById('calm') ? document.querySelector('.titlebar .subtitle').textContent : null)) };
    await page.click(`#dialog [data-hours="${hours}"]`);
    await page.click(`#dialog button.primary:has-text("${hours > 1 ? 'Add the time' : 'Lock it down'}")`);
    // Closed, reloaded with the new end, and the calm page drawn from it.
    await settle(page, async (b) => !document.getElementById('dialog').open && !!document.getElementById('calm')
      && (b.said === null || document.querySelector('.titlebar .subtitle').textContent !== b.said)
      && (await import('/main.js')).state.dash.settings.protection.hard_moment_until !== b.until, before);
    const until = await untilNow(page);
    await page.waitForFunction(() => document.querySelector('.titlebar .subtitle')?.textContent.includes('nothing can end it early'), null, T);
    out.hard.push({ hours, until, subtitle: await subtitle(page) });
  }
}

async function calm(page, out) {
  await page.evaluate(() => { document.querySelector('#calm-wave svg').__kept = true; });
  await page.clock.pauseAt((await pageNow(page)) + 450000);
  await page.clock.runFor(100);
  out.calm = await page.evaluate(() => ({
    stage: document.querySelector('.wave-stage.on')?.textContent,
    counter: document.querySelector('.breath-count').textContent,
    word: document.querySelector('.breath-word').textContent,
    kept: document.querySelector('#calm-wave svg').__kept === true,
    title: document.querySelector('.titlebar h1').textContent,
  }));
  await shoot(page, 'calm');
  // With reduced motion the wave stands still and the rider neither lifts nor grows.
  // Where the crest stands (the urge still swells the wave) and the rider's size.
  const drawn = () => page.evaluate(() => {
    const pts = document.querySelector('.wave-curve').getAttribute('points').split(' ').map((p) => p.split(',').map(Number));
    const crest = pts.reduce((a, b) => (b[1] < a[1] ? b : a))[0];
    return [crest, document.querySelector('.wave-rider').getAttribute('r')];
  });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.clock.runFor(1000);
  const still = await drawn();
  await page.clock.runFor(2300);
  out.calm.still = JSON.stringify(await drawn()) === JSON.stringify(still) && still[1] === '5.00';
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.clock.runFor(2300);
  out.calm.moving = JSON.stringify(await drawn()) !== JSON.stringify(still);
}

async function startScreen(page, out) {
  await page.click('.nav-item[data-screen="focus"]');
  await page.waitForSelector('#focus-start', T);
  await page.click('[data-rhythm="classic"]');
  while (!(await page.$eval('[aria-label="One block more"]', (b) => b.disabled))) await page.click('[aria-label="One block more"]');
  await page.click('[data-rhythm="deep"]');
  out.deep = await page.evaluate(() => ({
    blocks: document.querySelector('.stepper-value').textContent,
    dots: document.querySelectorAll('.dots .dot').length,
    stored: JSON.parse(localStorage.getItem('brisel.focus.pick')),
  }));
  await page.click('[data-rhythm="classic"]');
  while ((await page.textContent('.stepper-value')) !== '1') await page.click('[aria-label="One block fewer"]');
  await stopping(page, out);
  await page.click('[aria-label="One block more"]');
  // A primary button under the pointer keeps its colour, so its text stays readable.
  const start = 'button.primary:has-text("Start focus")';
  const colour = () => page.$eval(start, (b) => getComputedStyle(b).backgroundColor);
  const resting = await colour();
  await page.hover(start);
  await page.waitForTimeout(400); // the colour eases over 180 ms
  out.hoverKeepsColour = (await colour()) === resting;
  await page.mouse.move(0, 0);
  await shoot(page, 'focus-start');
  // A category switched on and "Start focus" pressed before the autosave's 600 ms.
  await page.click('[data-group="games"]');
  await page.click('button:has-text("Start focus")');
  await page.waitForSelector('#focus-running', T);
  out.running = { subtitle: await subtitle(page), held: await page.textContent('.held-line'), full: !(await sidebarShown(page)) };
  await shoot(page, 'focus-running');
  await page.evaluate(async () => (await import('/main.js')).switchTo('dashboard'));
  out.card = await page.textContent('#focus-card');
  await page.evaluate(async () => (await import('/main.js')).switchTo('focus'));
  await page.waitForSelector('#focus-running', T);
}

const sidebarShown = (page) => page.isVisible('.sidebar');
const fullStored = (page) => page.evaluate(() => localStorage.getItem('brisel.focus.full'));

// A one-block session: Esc inside the stop dialog closes only the dialog,
// Esc outside it leaves full view; "Stop the session" ends it.
async function stopping(page, out) {
  await page.click('button:has-text("Start focus")');
  await page.waitForSelector('#focus-running', T);
  const o = { fullAtStart: !(await sidebarShown(page)) };
  await page.click('.focus-actions button:has-text("Stop")');
  o.asks = await page.textContent('#stop-focus p');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#dialog[open]', { state: 'detached', ...T }).catch(() => {});
  o.afterDialogEsc = { dialog: await page.$eval('#dialog', (d) => d.open), sidebar: await sidebarShown(page) };
  await page.keyboard.press('Escape');
  o.afterEsc = { sidebar: await sidebarShown(page), stored: await fullStored(page), button: await page.textContent('.focus-actions .btn') };
  await page.click('.focus-actions button:has-text("Full view")');
  o.fullAgain = { sidebar: await sidebarShown(page), stored: await fullStored(page) };
  await page.click('.focus-actions button:has-text("Stop")');
  await page.click('#stop-focus button:has-text("Stop the session")');
  await page.waitForSelector('#focus-start', T);
  o.toasts = await page.$$eval('.toast strong', (n) => n.map((x) => x.textContent));
  o.sidebar = await sidebarShown(page);
  out.stopping = o;
}

const tickState = (page) => page.evaluate(async () => ({
  ...(() => {
    const p = window.__main.state.dash.focus.plan.find((q) => Date.parse(q.from) <= Date.now() && Date.now() < Date.parse(q.to));
    return { truth: p.kind, left: (Date.parse(p.to) - Date.now()) / 1000 };
  })(),
  redraws: (await import('/focustick.js')).tick.redraws,
  clock: document.getElementById('focus-clock')?.textContent,
  phase: document.getElementById('focus-running')?.dataset.phase,
  name: document.querySelector('.phase-name')?.textContent,
}));

// Samples the timer once a second from 3.5 s before the break to 3.5 s into it.
async function tickIntoBreak(page, out) {
  const plan = await page.evaluate(async () => (await import('/main.js')).state.dash.focus.plan);
  const breakAt = Date.parse(plan[1].from);
  await page.evaluate(async () => { window.__main = await import('/main.js'); });
  await page.clock.pauseAt(breakAt - 3500);
  out.tick = [await tickState(page)];
  for (let i = 0; i < 7; i++) {
    await page.clock.runFor(1000);
    out.tick.push(await tickState(page));
  }
  await shoot(page, 'focus-break');
  await page.clock.pauseAt(Date.parse(plan[plan.length - 1].to) + 1500);
  await page.clock.runFor(100);
  await page.waitForSelector('#focus-start', T);
  out.ended = { start: true, subtitle: await subtitle(page) };
}

const soundState = (page) => page.evaluate(async () => {
  const { player } = await import('/sounds.js');
  return {
    playing: player.playingIds(), pressed: [...document.querySelectorAll('.sound-tile.on')].map((t) => t.dataset.sound),
    making: [...document.querySelectorAll('.sound-tile')].filter((t) => t.textContent.includes('Making the sound')).map((t) => t.dataset.sound),
  };
});
const whenReady = (page, id) => settle(page, async (s) => (await import('/sounds.js')).player.isReady(s), id);

// Renders a made loop looping three times offline and reads the loudness of
// 10 ms windows across it: a gap at the seam shows as a quiet window.
const seamOf = (page, id) => page.evaluate(async (s) => {
  const { player } = await import('/sounds.js');
  const loop = await player.loop(s);
  const ac = new OfflineAudioContext(2, loop.length * 3, loop.sampleRate);
  const src = ac.createBufferSource();
  src.buffer = loop;
  src.loop = true;
  src.connect(ac.destination);
  src.start(0);
  const out = await ac.startRendering();
  const ch = [out.getChannelData(0), out.getChannelData(1)];
  const w = Math.round(loop.sampleRate / 100);
  const rms = [];
  for (let i = 0; i + w <= out.length; i += w) {
    let sum = 0;
    for (const c of ch) for (let k = i; k < i + w; k++) sum += c[k] * c[k];
    rms.push(Math.sqrt(sum / (2 * w)));
  }
  const sorted = [...rms].sort((a, b) => a - b);
  let peak = 0;
  for (const c of [loop.getChannelData(0), loop.getChannelData(1)]) for (const v of c) peak = Math.max(peak, Math.abs(v));
  let all = 0;
  for (const c of [loop.getChannelData(0), loop.getChannelData(1)]) for (const v of c) all += v * v;
  return { seconds: loop.duration, quietest: sorted[0] / sorted[sorted.length >> 1], rms: Math.sqrt(all / (2 * loop.length)), peak };
}, id);

// The fade's curve on the audio clock, rendered offline at a low rate.
const fadeCurve = (page) => page.evaluate(async () => {
  const { scheduleFade } = await import('/sounds.js');
  const rate = 3000;
  const ac = new OfflineAudioContext(1, rate * 1505, rate);
  const one = ac.createConstantSource();
  const g = ac.createGain();
  one.connect(g).connect(ac.destination);
  scheduleFade(g.gain, 0, 25 * 60);
  one.start(0);
  const d = (await ac.startRendering()).getChannelData(0);
  const at = (min) => Number(d[Math.round(min * 60 * rate)].toFixed(4));
  return [0, 24.3, 24.45, 24.5, 24.75, 25, 25.03].map((m) => [m, at(m)]);
});

async function sounds(page, out) {
  await page.route('**/sounds/night.ogg', (r) => r.fulfill({ status: 200, contentType: 'audio/ogg', body: readFileSync(cfg.fixture) }));
  // A damaged recording, and one missing from the installation.
  await page.route('**/sounds/rain.ogg', (r) => r.fulfill({ status: 200, contentType: 'audio/ogg', body: 'OggS, but no more' }));
  await page.route('**/sounds/cafe.ogg', (r) => r.fulfill({ status: 404, contentType: 'text/plain', body: 'not found\n' }));
  await page.click('.nav-item[data-screen="sounds"]');
  await page.waitForSelector('#sounds', T);
  out.sounds = { subtitle: await subtitle(page) };
  await page.click('[data-fade="25"]');
  out.sounds.fadeFirst = await page.textContent('.toast:last-child strong');
  await page.click('[data-sound="cafe"] .sound-press');
  await page.waitForSelector('.toast strong:has-text("Café could not play")', T);
  out.sounds.cafe = await page.textContent('.toast:has(strong:has-text("Café could not play")) p');
  for (const id of ['rain', 'brown', 'pink']) {
    await page.click(`[data-sound="${id}"] .sound-press`);
    await whenReady(page, id);
  }
  out.sounds.rain = await seamOf(page, 'rain');
  out.sounds.rain.from = await page.evaluate(async () => (await import('/sounds.js')).player.origin('rain'));
  await page.click('[data-sound="ocean"] .sound-press');
  await whenReady(page, 'ocean');
  out.sounds.fourth = await soundState(page);
  await shoot(page, 'sounds');
  await page.click('[data-sound="brown"] .sound-press');
  await page.click('[data-sound="night"] .sound-press');
  await whenReady(page, 'night');
  out.sounds.night = await seamOf(page, 'night');
  out.sounds.fadeCurve = await fadeCurve(page);
  await page.click('[data-fade="25"]');
  out.sounds.fadeLine = await page.textContent('.fade-line');
  out.sounds.fadeChosen = await page.getAttribute('.seg.on', 'data-fade');
  await page.clock.runFor(25 * 60000 + 400);
  out.sounds.at25 = await soundState(page);
  await page.clock.runFor(200);
  out.sounds.after = { ...(await soundState(page)), line: await page.textContent('.fade-line') };
}

await runSteps('brisel-focus-chromium', async (page) => {
  await page.clock.install();
  await page.goto(cfg.url);
}, { hardMoments, calm, startScreen, tickIntoBreak, sounds }, {
  args: ['--autoplay-policy=no-user-gesture-required'], ready: (page) => page.waitForSelector('#hero', T),
});
