// Drives Debian's chromium against a window opened on Settings while the
// maker has an urgent and an info message out and a new version announced,
// and reports as one JSON object what each screen shows: first-run setup
// with no banner; Settings with the urgent banner on top, the sidebar's
// "update available" and the "updated" toast of a first start on a newer
// version; the dashboard with the banner and the info message; the
// banner's link opened by the message's name; then, on Playwright's clock,
// a message the engine's copy gains shown 30 minutes on, not 25.
// Screenshots of the banner, and of a second one whose title is one long
// word, in both themes.
// Called with one JSON argument: {url, shots, settings, ready (the
// settings once set up), messages (the engine's copy), later (its next
// content)}.
import { copyFileSync, writeFileSync } from 'node:fs';
import { runSteps, settle, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);
let reads = 0;

// What the screen shows of the maker's feeds.
const seen = (page) => page.evaluate(async () => {
  const main = await import('/main.js');
  const banners = [...document.querySelectorAll('#urgent-banners .alert.urgent')];
  const page = document.getElementById('page');
  return {
    view: main.state.view,
    banners: banners.map((b) => b.querySelector('strong').textContent),
    body: banners[0]?.querySelector('.alert-text > p')?.textContent ?? null,
    first: !!page && page.firstElementChild?.id === 'urgent-banners',
    closers: banners.reduce((n, b) => n + [...b.querySelectorAll('button')].filter((x) => x.textContent === 'Dismiss').length, 0),
    info: [...document.querySelectorAll('.alert.info strong')].some((s) => s.textContent === 'Three tips for a calmer week'),
    mark: document.querySelector('.update-link')?.textContent ?? null,
    toasts: [...document.querySelectorAll('#toasts .toast strong')].map((x) => x.textContent),
  };
});
// Waits until the page has both feeds' answers.
const fed = (page) => settle(page, async () => (await import('/main.js')).updates.get().update !== undefined);

async function setup(page, out) {
  await page.waitForSelector('#setup', T);
  await fed(page);
  out.setup = await seen(page);
}

async function settings(page, out) {
  copyFileSync(cfg.ready, cfg.settings);
  await page.evaluate(() => window.localStorage.setItem('brisel.version.last', '1.0.0'));
  await page.clock.install();
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]', T);
  await page.waitForSelector('#urgent-banners', T);
  await page.waitForSelector('.update-link', T);
  await page.waitForSelector('#toasts .toast', T);
  out.settings = await seen(page);
}

async function dashboard(page, out) {
  await page.click('.nav-item[data-screen="dashboard"]');
  await page.waitForSelector('#hero', T);
  out.dashboard = await seen(page);
  await page.click('#urgent-banners button:has-text("What happened")');
  await shoot(page, cfg.shots, 'urgent-banner');
}

// The 5-second refresh's next read of the dashboard: once it is asked
// for, every timer due by then has run.
const nextPoll = (page) => page.waitForRequest((r) => {
  try { return r.url().endsWith('/api/call') && JSON.parse(r.postData() || '{}').method === 'Dashboard'; } catch (e) { return false; }
}, T);

async function later(page, out) {
  await page.click('.nav-item[data-screen="activity"]');
  await page.waitForSelector('#urgent-banners', T);
  writeFileSync(cfg.messages, cfg.later);
  reads = 0;
  const polled = nextPoll(page);
  await page.clock.fastForward('25:00');
  await polled;
  out.activity = { ...await seen(page), reads };
  await page.clock.fastForward('05:00');
  await page.waitForFunction(() => document.querySelectorAll('#urgent-banners .alert.urgent').length === 2, null, T);
  out.later = await seen(page);
  // The second message's title is one long word: in the narrowest window
  // its banner keeps the first one's width and stays inside the window.
  await page.setViewportSize({ width: 900, height: 600 });
  out.later.fit = await page.evaluate(() => {
    const list = document.getElementById('urgent-banners');
    const banners = [...list.querySelectorAll('.alert.urgent')];
    const right = list.getBoundingClientRect().right + 0.5;
    return {
      widths: banners.map((b) => Math.round(b.getBoundingClientRect().width)),
      // Each banner, and each title's text within it, ends inside the list.
      inside: banners.every((b) => b.getBoundingClientRect().right <= right &&
        b.querySelector('strong').getBoundingClientRect().right <= b.getBoundingClientRect().right),
      scrolls: document.documentElement.scrollWidth > window.innerWidth,
    };
  });
  await shoot(page, cfg.shots, 'urgent-banner-long-word');
  await page.setViewportSize({ width: 1280, height: 860 });
}

await runSteps('brisel-feeds-chromium', async (page) => {
  page.on('request', (r) => {
    if (!r.url().endsWith('/api/call')) return;
    try { if (JSON.parse(r.postData() || '{}').method === 'Messages') reads++; } catch (e) { /* not a call */ }
  });
  await page.goto(cfg.url);
}, { setup, settings, dashboard, later });
