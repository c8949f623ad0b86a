// Drives Debian's chromium against the interface with what pushes a screen
// sideways: a website's name too long for DNS typed into "Allow a website
// for a while", one just short enough allowed with the password, and the
// Settings tabs at the narrowest windows. Reports, as one JSON object, what
// the page said and where the action bar's field and buttons and the
// allowed entry ended up; with mode "partner", how the Protection screen
// names a partner. Called with one JSON argument: {url, shots, mode}.
// Screenshots at 900 px and 1280 px in both themes.
import { runSteps, shoot, T } from './chromium.mjs';

const cfg = JSON.parse(process.argv[2]);

const open = (page, screen) => page.click(`.nav-item[data-screen="${screen}"]`);
const tab = (page, name) => page.click(`.tabs button[role="tab"]:has-text("${name}")`);
const toasts = (page) => page.$$eval('#toasts .toast', (n) => n.map((t) => ({ title: t.querySelector('strong')?.textContent, body: t.querySelector('p')?.textContent })));
const label = (n) => 'a'.repeat(n);
// 253 characters, each label 63 or fewer: the longest name DNS carries.
const LONGEST = `${label(63)}.${'b'.repeat(63)}.${'c'.repeat(63)}.${'d'.repeat(57)}.com`;

// Whether the element is wholly inside the window and the one a click at
// its middle reaches.
const reachable = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return { right: Math.round(r.right), inside: r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, clickable: !!hit && (hit === e || e.contains(hit)) };
});

// How far anything reaches past the window or the page column sideways.
const sideways = (page) => page.evaluate(() => {
  const pg = document.getElementById('page');
  return { window: document.scrollingElement.scrollWidth - innerWidth, page: pg.scrollWidth - pg.clientWidth, scrolled: pg.scrollLeft };
});

async function refused(page, out) {
  await page.waitForSelector('#hero', T);
  await open(page, 'websites');
  await tab(page, 'Your rules');
  await page.fill('#allow-site', `${label(300)}.com`);
  await page.click('button:has-text("Allow")');
  await page.waitForSelector('#toasts .toast', T);
  out.refused = { toasts: await toasts(page), entries: await page.$$eval('.allow-entry', (n) => n.length) };
  await page.fill('#allow-site', `${label(64)}.com`);
  await page.press('#allow-site', 'Enter');
  out.refused.label64 = await page.$$eval('.allow-entry', (n) => n.length);
}

// Where the bar's field and buttons and the entry are, at the window's
// width now, and a screenshot.
async function placed(page, name) {
  const at = {
    field: await reachable(page, '#actionbar .bar-field input'),
    discard: await reachable(page, '#actionbar button:has-text("Discard")'),
    save: await reachable(page, '#actionbar button:has-text("Save changes")'),
    entry: await page.$eval('.allow-entry', (e) => {
      const card = e.closest('.card').getBoundingClientRect();
      return { overflow: e.scrollWidth - e.clientWidth, pastCard: Math.round(e.getBoundingClientRect().right - card.right), cardPastWindow: Math.round(card.right - innerWidth) };
    }),
    sideways: await sideways(page),
  };
  await shoot(page, cfg.shots, name);
  return at;
}

async function allowed(page, out) {
  await page.fill('#allow-site', LONGEST);
  await page.click('button:has-text("Allow")');
  await page.waitForSelector('.allow-entry', T);
  out.unsaved = await page.textContent('.allow-entry .allow-line .muted');
  // The quiet save is answered with a request for the password: the bar
  // shows its field.
  await page.waitForSelector('#actionbar .bar-field:not([hidden]) input', T);
  out.bar = await page.textContent('#actionbar .bar-message');
  out.wide = await placed(page, 'long-site-1280');
  await page.setViewportSize({ width: 900, height: 700 });
  out.narrow = await placed(page, 'long-site-900');
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.fill('#actionbar .bar-field input', 'correct horse');
  await page.click('#actionbar button:has-text("Save changes")');
  await page.waitForFunction(() => /left$/.test(document.querySelector('.allow-entry .allow-line .muted')?.textContent || ''), null, T);
  out.saved = await page.textContent('.allow-entry .allow-line .muted');
}

// The Settings tabs from 900 to 990 px in both themes, with the last tab
// chosen; each answer is {width, theme, strip, sideways}.
async function tabs(page, out) {
  await open(page, 'settings');
  await page.waitForSelector('.tabs', T);
  out.tabs = [];
  for (const width of [900, 930, 960, 990]) {
    await page.setViewportSize({ width, height: 700 });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await tab(page, 'About');
      await page.waitForSelector('.tab.on:has-text("About")', T);
      const strip = await page.$eval('.tabs', (s) => {
        const last = s.lastElementChild.getBoundingClientRect();
        return { overflow: s.scrollWidth - s.clientWidth, lastPastStrip: Math.round(last.right - s.getBoundingClientRect().right) };
      });
      out.tabs.push({ width, theme, strip, sideways: await sideways(page), about: await reachable(page, '.tab.on') });
      await tab(page, 'Name resolution');
    }
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await tab(page, 'About');
  await page.setViewportSize({ width: 900, height: 700 });
  await shoot(page, cfg.shots, 'settings-tabs-900');
  await page.setViewportSize({ width: 1280, height: 860 });
  await shoot(page, cfg.shots, 'settings-tabs-1280');
}

// A partner whose stored name holds direction controls: the sentences
// that name them, as the Protection screen writes them.
async function partner(page, out) {
  await page.waitForSelector('#hero', T);
  await open(page, 'protection');
  await page.waitForSelector('#protect-partner .desc', T);
  out.partner = { card: await page.textContent('#protect-partner .desc'), password: await page.textContent('#protect-password .hint'),
    layer: await page.evaluate(() => [...document.querySelectorAll('#page p, #page div')].map((x) => x.textContent).find((t) => t.startsWith('The code from'))) };
  await shoot(page, cfg.shots, 'partner-name-1280');
  await page.setViewportSize({ width: 900, height: 700 });
  await shoot(page, cfg.shots, 'partner-name-900');
}

await runSteps('brisel-narrow-chromium', cfg.url, cfg.mode === 'partner' ? { partner } : { refused, allowed, tabs }, {
  failed: async (page, out) => {
    out.shown = { toasts: await toasts(page), bar: await page.textContent('#actionbar') };
    await page.screenshot({ path: `${cfg.shots}/narrow-failed.png` });
  },
});
