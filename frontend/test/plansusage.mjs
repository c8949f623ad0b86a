// Drives Debian's chromium through the Plans and Usage screens of the real
// interface and reports as one JSON object what a person would see: a plan
// started from a template and edited (windows kept across modes, every
// day ticked, a site, a refused .txt and a quoted program, a category),
// a second plan deleted by name; the usage period stepped back and
// forward, the limits with their progress, a website and a running program
// limited, and the switched-off states. Called with {url, shots}.
import { openChromium, T } from './chromium.mjs';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);
const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

// Both themes, the page drawn at its full height and without the toasts
// that would cover it.
async function shoot(page, name) {
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  const height = await page.evaluate(() => (document.getElementById('page')?.scrollHeight || 0) + 84);
  await page.setViewportSize({ width: 1280, height: Math.min(Math.max(860, height), 4000) });
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity), null, T);
    await page.screenshot({ path: join(cfg.shots, `${name}-${theme}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
}

// The settings the page shows: its draft, or what it last saved.
const shownSettings = (page) => page.evaluate(async () => {
  const { state } = await import('/main.js');
  return state.draft || state.dash.settings;
});

// Waits until the save flow has written the draft, pressing Save when it
// holds a change in the action bar.
async function saved(page) {
  for (const end = Date.now() + T.timeout; Date.now() < end; await sleep(100)) {
    const s = await page.evaluate(async () => {
      const m = await import('/main.js');
      return { draft: !!m.state.draft, bar: !document.getElementById('actionbar').hidden, busy: !!m.state.busy };
    });
    if (!s.draft && !s.busy) return;
    if (s.bar && !s.busy) await page.click('#actionbar button.primary');
  }
  throw new Error('the change was never saved');
}

// A settings switch the Settings screen will own, set in the draft as its
// switch would.
const setUsage = (page, key, on) => page.evaluate(async ([k, v]) => {
  const m = await import('/main.js');
  m.saver.draft().usage[k] = v;
  m.saver.markDirty();
}, [key, on]);

// Text dropped loose into a screen's layout (a stray "0" from a count
// used as a condition), which no person should see.
const strays = (page) => page.$$eval('.stack, .btnrow, .card-body, .card-actions', (n) => n.flatMap((x) => [...x.childNodes]
  .filter((c) => c.nodeType === 3 && c.textContent.trim()).map((c) => c.textContent)));
const texts = (page, sel) => page.$$eval(sel, (n) => n.map((x) => x.textContent.trim()));

async function typeInto(page, label, text) {
  await page.fill(`input[aria-label="${label}"]`, text);
  await page.press(`input[aria-label="${label}"]`, 'Enter');
}

// A click a redraw can swallow (the page is drawn anew when a save answers,
// and a press and a release on two drawings make no click): pressed again
// until what it does shows, which is at once when it lands.
async function clickTill(page, sel, shows, arg = null) {
  for (let i = 0; i < 5; i++) {
    await page.click(sel, T);
    try {
      await page.waitForFunction(shows, arg, { timeout: 3000 });
      return;
    } catch (e) { /* swallowed by a redraw: press again */ }
  }
  await page.waitForFunction(shows, arg, T);
}
const shown = (s) => !!document.querySelector(s);
const gone = (s) => !document.querySelector(s);
const clickFor = (page, sel, wanted) => clickTill(page, sel, shown, wanted);

async function plans(page, out) {
  await clickFor(page, '.nav-item[data-screen=plans]', '#plans .empty-state');
  out.plansEmpty = await page.textContent('#plans .empty-state strong');
  out.strays = await strays(page);
  await clickFor(page, '#plans .empty-state button', '.tile[data-template]');
  out.templates = await texts(page, '.tile[data-template] strong');
  await shoot(page, 'plans-templates');
  await clickFor(page, '.tile[data-template=work]', '.window-row');
  out.editorTitle = await page.textContent('#plans .screen-head h2');
  // A second time, then Always and back: the times are kept.
  await clickFor(page, 'button:has-text("Add another time")', '.window-row[data-window="1"]');
  await clickTill(page, '.tile[data-mode=always]', gone, '.window-row');
  await clickFor(page, '.tile[data-mode=block_during]', '.window-row[data-window="1"]');
  out.keptWindows = await page.textContent('.plan-foot strong');
  // Saturday and Sunday ticked on the weekday window: every day.
  await clickFor(page, '.window-row[data-window="0"] .day[data-day=sat]', '.window-row[data-window="0"] .day.on[data-day=sat]');
  await clickTill(page, '.window-row[data-window="0"] .day[data-day=sun]',
    () => document.querySelector('.window-row[data-window="0"] select')?.value === 'every');
  out.firstWindow = (await shownSettings(page)).plans[0].windows[0];
  out.daySet = await page.$eval('.window-row[data-window="0"] select', (s) => s.value);
  await typeInto(page, 'Website to add', 'https://user@www.Reddit.com:443/r/x?y=1');
  await typeInto(page, 'Program to add', 'notes.txt');
  await page.waitForSelector('.toast strong:has-text("That is not a program")', T);
  await typeInto(page, 'Program to add', '"C:\\Games\\Steam.EXE"');
  await clickFor(page, '.chip[data-group=gambling]', '.chip.on[data-group=gambling]');
  out.tags = await texts(page, '#plans .tag span');
  await saved(page);
  await shoot(page, 'plans-editor');
  await clickFor(page, '.plan-foot button:has-text("Done")', '.plan-row');
  out.rows = await texts(page, '.plan-row .plan-text');
  await shoot(page, 'plans-list');
  await clickFor(page, '#plans .screen-head button:has-text("New plan")', '.tile[data-template]');
  await clickFor(page, '.tile[data-template=bedtime]', '.window-row');
  await saved(page);
  await clickFor(page, 'button:has-text("Delete plan")', '#dialog[open]');
  out.deleteTitle = await page.textContent('#dialog h2');
  await page.click('#dialog button.danger');
  await page.waitForSelector('.plan-row', T);
  await saved(page);
  out.plansLeft = await texts(page, '.plan-row .plan-text strong');
}

const periodLabel = (page) => page.textContent('#period-label');
const forwardDisabled = (page) => page.$eval('#period-forward', (b) => b.disabled);
async function step(page, sel) {
  const before = await periodLabel(page);
  await clickTill(page, sel, (b) => document.getElementById('period-label')?.textContent !== b, before);
}
const onTab = (label) => [...document.querySelectorAll('.tab.on')].some((t) => t.textContent.trim() === label);
const usageTab = (page, label) => clickTill(page, `.tab:has-text("${label}")`, onTab, label);
const segment = (page, label) => clickTill(page, `.segmented button:has-text("${label}")`,
  (l) => document.querySelector('.segmented button.on')?.textContent === l, label);

async function usage(page, out) {
  await clickFor(page, '.nav-item[data-screen=usage]', '#usage .kpis');
  out.today = { label: await periodLabel(page), forwardDisabled: await forwardDisabled(page),
    apps: await texts(page, '.usage-bars .name span:first-child'), clear: !!(await page.$('#usage button:has-text("Clear")')) };
  out.chart = await page.$$eval('.period-chart rect', (n) => n.map((r) => Number(r.getAttribute('height'))));
  await shoot(page, 'usage-apps');
  await step(page, '#period-back');
  await step(page, '#period-back');
  out.twoBack = { label: await periodLabel(page), forwardDisabled: await forwardDisabled(page),
    apps: await texts(page, '.usage-bars .name span:first-child') };
  // The picker shows the week as chosen at any redraw; its figures only
  // once the week's read has answered.
  const dayLabel = await periodLabel(page);
  await segment(page, 'Week');
  await page.waitForFunction((b) => document.getElementById('period-label')?.textContent !== b, dayLabel, T);
  await page.waitForSelector('#usage .kpis', T);
  out.week = { label: await periodLabel(page), forwardDisabled: await forwardDisabled(page), axis: await texts(page, '.chart-axis span') };
  await segment(page, 'Day');

  await usageTab(page, 'Websites');
  await page.waitForSelector('#usage .kpis.two', T);
  out.sites = await texts(page, '.usage-bars .name span:first-child');
  out.strays.push(...await strays(page));
  await shoot(page, 'usage-websites');

  await usageTab(page, 'Daily limits');
  await page.waitForSelector('.limit', T);
  out.limit = await page.$eval('.limit[data-limit="game.exe"]', (li) => ({
    text: li.querySelector('.limit-progress .hint').textContent, tone: li.querySelector('.limit-progress').className,
    colour: getComputedStyle(li.querySelector('.limit-fill')).backgroundColor, warn: (() => {
      const probe = document.createElement('span');
      probe.style.setProperty('color', 'var(--warn)');
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    })() }));
  await typeInto(page, 'Website to limit', 'cats and dogs');
  await page.waitForSelector('.toast strong:text-is("That is not a website")', T);
  await typeInto(page, 'Website to limit', 'https://user@www.Video.Example:8080/watch?v=1');
  await page.waitForSelector('.limit[data-limit="site:video.example"]', T);
  await typeInto(page, 'Website to limit', 'video.example');
  await page.waitForSelector('.toast strong:has-text("video.example already has a limit.")', T);
  await clickFor(page, '.pickers button:has-text("Pick from installed programs")', '#picker-installed .item');
  out.installed = await page.$$eval('#picker-installed .item', (rows) => rows.map((r) => ({
    name: r.querySelector('.item-title strong').textContent, path: r.querySelector('p.path').textContent,
    by: r.querySelector('p.hint:not(.path)').textContent, badge: r.querySelector('.badge')?.textContent || '',
    disabled: r.querySelector('.item-control button').disabled })));
  out.markup = await page.$$eval('#picker-installed img, #picker-installed b', (n) => n.length);
  await clickFor(page, '#picker-installed .item:has(.item-title strong:text-is("Editor")) .item-control button', '.limit[data-limit="editor.exe"]');
  out.limits = await texts(page, '.limit .limit-head strong');
  out.strays.push(...await strays(page));
  await saved(page);
  await shoot(page, 'usage-limits');

  // Clearing the record asks first, then the period reads empty.
  await usageTab(page, 'Applications');
  await clickFor(page, '#usage button:has-text("Clear")', '#dialog[open]');
  out.clearTitle = await page.textContent('#dialog h2');
  await page.click('#dialog button.danger');
  await page.waitForSelector('.toast strong:has-text("Usage cleared")', T);
  await page.waitForFunction(() => !document.querySelector('.usage-bars'), null, T);
  out.afterClear = await texts(page, '#usage .card .empty-state strong');

  // Program time off, then website activity off.
  await setUsage(page, 'apps', false);
  await saved(page);
  await usageTab(page, 'Applications');
  const offState = '#usage .empty-state:has-text("Application usage is not being recorded")';
  await clickTill(page, '#usage button:has-text("Refresh")', () => [...document.querySelectorAll('#usage .empty-state strong')]
    .some((n) => n.textContent === 'Application usage is not being recorded'));
  out.appsOff = { clear: !!(await page.$('#usage button:has-text("Clear")')), button: await page.textContent(`${offState} button`) };
  await shoot(page, 'usage-apps-off');
  await usageTab(page, 'Websites');
  await page.waitForSelector('#usage .alert:has-text("Active minutes, not time on the page")', T);
  out.lookedUp = await page.$$eval('#usage .usage-table tbody tr', (rows) => rows.map((r) => [0, 2, 3].map((i) => r.cells[i].textContent)));
  await shoot(page, 'usage-websites-querylog');
  await setUsage(page, 'sites', false);
  await saved(page);
  await clickTill(page, '#usage button:has-text("Refresh")', () => [...document.querySelectorAll('#usage .empty-state strong')]
    .some((n) => n.textContent === 'Website activity is switched off'));
  out.sitesOff = await page.textContent('#usage .empty-state button');
  await shoot(page, 'usage-websites-off');
}

let page0 = null;
async function main() {
  const out = { problems: [] };
  const { browser, close } = await openChromium('brisel-plansusage');
  try {
    const page = browser.pages()[0] || await browser.newPage();
    page0 = page;
    page.on('pageerror', (e) => out.problems.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') out.problems.push(m.text()); });
    await page.goto(cfg.url);
    await page.waitForSelector('body[data-ready=true]', T);
    await page.waitForSelector('#hero', T);
    await plans(page, out);
    await usage(page, out);
  } catch (e) {
    out.error = String(e.stack || e);
    out.debug = await page0?.evaluate(async () => { const { state } = await import('/main.js'); return { draft: state.draft?.plans, saved: state.dash?.settings?.plans }; }).catch(() => null);
  } finally {
    await close();
  }
  process.stdout.write(JSON.stringify(out));
}

main();
