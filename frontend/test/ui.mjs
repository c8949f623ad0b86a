// Drives Debian's chromium against the running interface and reports, as
// one JSON object on standard output, what the page could and could not do.
// Called by the interface's browser test with one JSON argument: {url,
// origin, shots, second: [program, ...args]}.
import { openChromium, T } from './chromium.mjs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);
const ready = (page) => page.waitForSelector('body[data-ready="true"]', T);

// The save flow through the page's own draft on a protected file: a quiet
// save never raises a prompt and holds "needs permission"; pressing Save
// goes elevated; a weakening change asks for the password first.
async function saveFlow(page, out) {
  const flow = {};
  const barText = () => page.$eval('#actionbar', (b) => (b.hidden ? '' : b.innerText));
  // The page's policy allows no string evaluation, so each edit is its own
  // function: add a site, or take one away.
  const edit = ({ add, remove }) => page.evaluate(async ([a, r]) => {
    const m = await import('/main.js');
    const d = m.saver.draft();
    if (a) d.filtering.block.push(a);
    if (r) d.filtering.block = d.filtering.block.filter((x) => x !== r);
    m.saver.markDirty();
  }, [add, remove]);
  await page.waitForSelector('#hero', T);
  await edit({ add: 'quiet.test' });
  await page.waitForFunction(() => !document.getElementById('actionbar').hidden, null, T);
  flow.quiet = await barText();
  // Every toast shown since the last look: on a slow machine one may come
  // and go while the save is still on its way.
  await page.evaluate(() => {
    window.toastsSeen = [];
    const note = () => document.querySelectorAll('.toast strong').forEach((t) => {
      if (!t.dataset.seen) { t.dataset.seen = '1'; window.toastsSeen.push(t.textContent); }
    });
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
  });
  const toasts = () => page.evaluate(() => window.toastsSeen.splice(0));
  await toasts();
  await page.click('#actionbar button.primary');
  await page.waitForFunction(() => document.getElementById('actionbar').hidden, null, { timeout: 60000 });
  flow.pressed = await toasts();
  await page.waitForTimeout(500);
  await edit({ remove: 'held.test' });
  await page.waitForFunction(() => !document.getElementById('actionbar').hidden, null, T);
  flow.weakening = await barText();
  flow.saveDisabled = await page.$eval('#actionbar button.primary', (b) => b.disabled);
  await page.fill('#actionbar input', 'not it');
  await page.click('#actionbar button.primary');
  await page.waitForSelector('#actionbar input[aria-invalid]', T);
  flow.wrong = await barText();
  await page.fill('#actionbar input', 'correct horse');
  await toasts();
  await page.click('#actionbar button.primary');
  await page.waitForFunction(() => document.getElementById('actionbar').hidden, null, { timeout: 60000 });
  flow.saved = await toasts();
  await page.screenshot({ path: join(cfg.shots, 'save-flow.png') });
  out.flow = flow;
}

// The window's frame: the theme's record, every screen, the refresh going on
// around a focused field, an engine that cannot be read, and both themes drawn.
async function frame(page, out) {
  await page.evaluate(() => { localStorage.setItem('brisel.theme', 'dark'); return window.brisel.call('SetTheme', { word: 'light' }); });
  await page.reload();
  await ready(page);
  out.theme = await page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('brisel.theme')]);
  await page.waitForSelector('#hero', T);
  out.screens = {};
  for (const id of await page.$$eval('.nav-item', (n) => n.map((x) => x.dataset.screen))) {
    await page.click(`.nav-item[data-screen="${id}"]`);
    out.screens[id] = await page.$eval('.nav-item[aria-current="page"]', (n) => n.dataset.screen);
  }
  await page.click('.nav-item[data-screen="dashboard"]');
  // A focused field holds no refresh, and keeps its text and the keyboard.
  await page.evaluate(() => {
    window.__calls = [];
    const orig = window.brisel.call;
    window.brisel.call = (m, ...a) => { window.__calls.push(m); return orig(m, ...a); };
    const f = document.createElement('input');
    f.id = 'probe';
    document.body.appendChild(f);
    f.focus();
    f.value = 'half a wo';
  });
  await page.waitForFunction(() => window.__calls.filter((m) => m === 'Service').length >= 2, null, { timeout: 30000 });
  out.focusedCalls = await page.evaluate(() => [...new Set(window.__calls.slice(window.__calls.indexOf('Service')))].sort());
  out.focusedField = await page.$eval('#probe', (f) => ({ focused: document.activeElement === f, value: f.value }));
  // An engine that cannot be read takes over the page, and comes back.
  await page.evaluate(() => {
    document.getElementById('probe').remove();
    const orig = window.brisel.call;
    window.__restore = () => { window.brisel.call = orig; };
    window.brisel.call = (m, ...a) => (m === 'Dashboard' ? Promise.reject(new Error('the engine is busy')) : orig(m, ...a));
  });
  await page.waitForSelector('text=Cannot read the engine', T);
  out.unreadable = await page.textContent('.alert');
  await page.screenshot({ path: join(cfg.shots, 'frame-unreadable.png') });
  await page.evaluate(() => window.__restore());
  await page.waitForSelector('#hero', T);
  out.recovered = true;
  for (const theme of ['light', 'dark']) {
    for (const [w, h] of [[1280, 860], [900, 600]]) {
      await page.evaluate((t) => window.brisel.call('SetTheme', { word: t }), theme);
      await page.setViewportSize({ width: w, height: h });
      await page.reload();
      await page.waitForSelector('#hero', T);
      await page.screenshot({ path: join(cfg.shots, `dashboard-${theme}-${w}x${h}.png`) });
    }
  }
}
// The screens reached only by choosing them come in a file of their own
// after the first drawing. Held back here: a screen chosen before it is in
// shows its name and a placeholder, the page does not say it is ready, and
// the screen is drawn, with its own controls, once the file arrives.
async function lateScreens(page, out) {
  let release;
  const held = new Promise((r) => { release = r; });
  let asked = 0;
  await page.route('**/laterscreens.js', async (route) => { asked += 1; await held; await route.continue(); });
  await page.reload();
  await page.waitForSelector('#hero', T);
  await page.waitForFunction(() => document.querySelector('.nav-item[data-screen="settings"]') !== null, null, T);
  await page.click('.nav-item[data-screen="settings"]');
  await page.waitForSelector('.nav-item.on[data-screen="settings"]', T);
  const late = await page.evaluate(() => ({
    title: document.querySelector('.titlebar h1').textContent,
    placeholder: document.querySelector('#page .rows .skeleton') !== null,
    screen: document.getElementById('settings') !== null,
    ready: document.body.dataset.ready === 'true',
  }));
  late.asked = asked;
  release();
  await page.waitForSelector('#settings #provider', T);
  await page.waitForSelector('body[data-ready="true"]', T);
  late.arrived = await page.evaluate(() => ({
    screen: document.querySelector('.nav-item.on').dataset.screen,
    placeholder: document.querySelector('#page .rows .skeleton') !== null,
  }));
  await page.unroute('**/laterscreens.js');
  await page.click('.nav-item[data-screen="dashboard"]');
  out.lateScreens = late;
}

// A pause on the protected file goes to the permission prompt, which the
// test holds open: after 1.5 s the page says what it is waiting for. The
// test ends the prompt once told, and the pause is reported undone.
async function pauseHint(page, out) {
  await page.waitForSelector('#hero', T);
  await page.click('.card button:has-text("5 minutes")');
  await page.waitForSelector('#dialog[open] input[aria-label="Settings password"]', T);
  await page.fill('#dialog input[aria-label="Settings password"]', 'correct horse');
  await page.click('#dialog button[type=submit]');
  await page.waitForSelector('.hint.slow', T);
  out.hint = await page.textContent('.hint.slow');
  await page.screenshot({ path: join(cfg.shots, 'consent-hint.png') });
  process.stderr.write('consent hint shown\n');
  await page.waitForSelector('.hint.slow', { state: 'detached', timeout: 60000 });
  await page.waitForSelector('.toast strong:has-text("Not paused")', T);
  out.afterHint = 'Not paused';
}

// The password dialog on a protected file: the change is refused for
// rights, tried once elevated, and never again.
async function passwordRetry(page, out) {
  await page.evaluate(async () => {
    const { changePassword } = await import('/password.js');
    window.__pwCalls = [];
    const counted = { call: (m, a) => { window.__pwCalls.push(m); return window.brisel.call(m, a); } };
    window.__pwDone = changePassword(counted, { dash: null }, { removing: false, load: async () => {}, discard: () => {} });
  });
  await page.waitForSelector('#dialog[open] input[aria-label="Current password"]', T);
  await page.fill('#dialog input[aria-label="Current password"]', 'correct horse');
  await page.fill('#dialog input[aria-label="New password"]', 'another one!');
  await page.fill('#dialog input[aria-label="New password again"]', 'another one!');
  await page.click('#dialog button.primary');
  await page.evaluate(() => window.__pwDone);
  out.passwordCalls = await page.evaluate(() => window.__pwCalls);
  out.passwordToasts = await page.$$eval('.toast strong', (n) => n.map((x) => x.textContent));
}

// The Websites screen in both themes, both tabs, drawn tall enough to show
// every card; the groups it lists come from the program's catalogue.
async function websites(page, out) {
  await page.setViewportSize({ width: 1280, height: 1700 });
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => window.brisel.call('SetTheme', { word: t }), theme);
    await page.reload();
    await page.waitForSelector('#hero', T);
    await page.click('.nav-item[data-screen="websites"]');
    await page.waitForSelector('#websites', T);
    await page.screenshot({ path: join(cfg.shots, `websites-lists-${theme}.png`) });
    await page.click('.tab:has-text("Your rules")');
    await page.waitForSelector('#rules-block', T);
    await page.screenshot({ path: join(cfg.shots, `websites-rules-${theme}.png`) });
  }
  await page.click('.tab:has-text("Blocklists")');
  out.websiteGroups = await page.$$eval('#websites .row-name > span:first-child', (n) => n.length);
  // A group switched on goes through the save flow: this file needs
  // Windows' permission, so it waits in the action bar for Save.
  await page.check('#websites input[aria-label="Gambling"]');
  await page.waitForFunction(() => !document.getElementById('actionbar').hidden, null, T);
  await page.click('#actionbar button.primary');
  await page.waitForFunction(() => document.getElementById('actionbar').hidden, null, { timeout: 60000 });
}
const out = {};
const { browser, close } = await openChromium('brisel-ui-chromium');
try {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(cfg.url);
  await page.waitForSelector('body[data-ready="true"]', T);
  out.addressAfterStart = page.url();
  out.version = await page.evaluate(() => window.brisel.call('Version'));
  out.unknown = await page.evaluate(() => window.brisel.call('Nope').then(() => 'resolved', (e) => e.message));
  // An inline script is refused by the page's policy.
  out.inlineRan = await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.body.appendChild(s);
    return window.__inline === true;
  });
  await pauseHint(page, out);
  // The save road: a weakening save asks for the password, an adding one on
  // a protected file asks for elevation, and the elevated save goes through
  // the engine.
  if (cfg.settings) {
    out.saves = await page.evaluate(async (s) => {
      const weaker = structuredClone(s);
      weaker.filtering.block = [];
      const more = structuredClone(s);
      more.filtering.block = [...s.filtering.block, 'new.test'];
      const pick = (r) => ({ ok: r.ok, needsPassword: r.needsPassword, wrongPassword: r.wrongPassword, needsElevation: r.needsElevation, error: r.error });
      return {
        weakening: pick(await window.brisel.call('SaveSettings', { settings: weaker, password: '', base: s })),
        wrong: pick(await window.brisel.call('SaveSettings', { settings: weaker, password: 'not it', base: s })),
        adding: pick(await window.brisel.call('SaveSettings', { settings: more, password: '', base: s })),
        elevated: pick(await window.brisel.call('SaveSettingsElevated', { settings: more, password: '', base: s })),
        check: await window.brisel.call('CheckChange', { settings: weaker, base: s }),
      };
    }, cfg.settings);
  }
  // A second start shows the window: the page hears it as an event.
  await page.evaluate(() => {
    window.__events = [];
    window.brisel.on('window', (d) => window.__events.push(d));
  });
  const second = spawnSync(cfg.second[0], cfg.second.slice(1), T);
  out.secondExit = second.status;
  await page.waitForFunction(() => window.__events.length > 0, null, T);
  out.events = await page.evaluate(() => window.__events);
  // A reload keeps its token for this tab.
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]', T);
  out.afterReload = await page.evaluate(() => window.brisel.call('Version'));
  await lateScreens(page, out);
  await frame(page, out);
  if (cfg.settings) {
    await saveFlow(page, out);
    await passwordRetry(page, out);
  }
  await websites(page, out);
  // Another page (another origin) cannot call the interface.
  const other = await browser.newPage();
  await other.goto('about:blank');
  out.foreign = await other.evaluate(async (origin) => {
    try {
      const r = await fetch(origin + '/api/call', { method: 'POST', body: '{"method":"Version"}' });
      return `status ${r.status}`;
    } catch (e) {
      return 'refused';
    }
  }, cfg.origin);
  out.problems = problems.filter((p) => !p.includes('favicon') && !p.includes('Content Security Policy'));
} catch (e) {
  out.error = String(e && e.stack || e);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(out));
