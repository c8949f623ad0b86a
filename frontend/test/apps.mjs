// Drives Debian's chromium through the Apps and Files screens and reports
// as one JSON object what the person saw: typed entries (a bare name, a
// quoted path, a forward-slash path), the engine's refusals, the recovery
// switch, both pickers (a running program's full path, a never-blockable
// row, a hostile uninstall entry shown as text), what the engine holds in
// force, and each blocked path's status. Called with {url, shots}.
import { runSteps, shoot as shootBoth, T } from './chromium.mjs';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);

const shoot = (page, name) => shootBoth(page, cfg.shots, name);

// Waits until no save is due or running; a change held in the action bar
// is saved with its button (no password is set).
async function settled(page) {
  await page.waitForFunction(() => window.__m.state.saveState !== 'saving' && !window.__m.state.busy, null, T);
  if (await page.$eval('#actionbar', (b) => !b.hidden)) {
    await page.click('#actionbar button.primary');
    await page.waitForFunction(() => document.getElementById('actionbar').hidden && !window.__m.state.busy, null, T);
  }
}

const notice = (page) => page.$eval('#page > .alert', (a) => ({ kind: a.classList.contains('bad') ? 'bad' : a.classList.contains('warn') ? 'warn' : 'other', text: a.querySelector('strong').textContent }));
const dismiss = (page) => page.click('#page > .alert button:has-text("Dismiss")');
const item = (page, card, title) => page.locator(`${card} .item`, { has: page.locator('.item-title strong', { hasText: new RegExp(`^${title.replace(/[.\\]/g, '\\$&')}$`) }) });

// Types text into the field and presses Enter; answers the notice shown,
// or null once an item with the wanted title appeared.
async function typeIn(page, field, card, text, title) {
  await page.fill(field, text);
  await page.press(field, 'Enter');
  if (!title) {
    await page.waitForSelector('#page > .alert', T);
    const n = await notice(page);
    // A refused entry stays in its field for mending.
    const kept = await page.inputValue(field);
    await dismiss(page);
    if (kept !== text) n.field = kept;
    await page.fill(field, '');
    return n;
  }
  await item(page, card, title).waitFor(T);
  await settled(page);
  return null;
}

async function boxes(page, title) {
  const it = item(page, '#app-rules', title);
  return it.evaluate((n) => {
    const [net, launch] = n.querySelectorAll('.checks input');
    return { net: net.disabled, launch: launch.checked, hint: [...n.querySelectorAll('p.hint')].some((p) => p.textContent.startsWith('No path, so only a launch block')), path: n.querySelector('p.path')?.textContent };
  });
}

async function typed(page, out) {
  const add = (text, title) => typeIn(page, '#app-entry', '#app-rules', text, title);
  await add('solitaire.exe', 'solitaire.exe');
  const b = await boxes(page, 'solitaire.exe');
  out.bare = { noNetworkDisabled: b.net, launchTicked: b.launch, hint: b.hint };
  await add('"C:\\Games\\Quoted Game\\quoted.exe"', 'quoted.exe');
  await add('C:/Games/fwd/fwd.exe', 'fwd.exe');
  out.explorer = await add('explorer.exe');
  out.cmdRefused = await add('cmd.exe');
  await page.click('input[aria-label="Allow blocking Command Prompt, PowerShell, Registry Editor and Task Manager"]');
  await settled(page);
  out.cmdAfterSwitch = (await add('cmd.exe', 'cmd.exe')) === null;
  out.again = await add('SOLITAIRE.EXE');
  await shoot(page, 'apps');
}

const rowOf = (page, picker, title) => page.locator(`${picker} .item`, { has: page.locator('.item-title strong', { hasText: title }) });

async function running(page, out) {
  await page.click('button:has-text("Pick from running programs")');
  await page.waitForSelector('#picker-running', T);
  out.gameInstances = await rowOf(page, '#picker-running', 'game.exe').locator('.badge').first().textContent();
  out.explorerRow = await rowOf(page, '#picker-running', 'explorer.exe').evaluate((n) => ({
    badges: [...n.querySelectorAll('.badge')].map((b) => b.textContent), disabled: n.querySelector('button').disabled }));
  await page.evaluate(() => document.getElementById('picker-running').scrollIntoView());
  await shoot(page, 'apps-running');
  await rowOf(page, '#picker-running', 'game.exe').locator('button:has-text("Block")').click();
  await item(page, '#app-rules', 'game.exe').waitFor(T);
  await settled(page);
  const b = await boxes(page, 'game.exe');
  out.pickedBoxes = { noNetworkDisabled: b.net, path: b.path };
  await item(page, '#app-rules', 'game.exe').locator('label:has-text("No network") input').click();
  await settled(page);
  await page.click('#picker-running button[title="Hide the list"]');
}

async function installed(page, out) {
  await page.click('button:has-text("Pick from installed programs")');
  await page.waitForSelector('#picker-installed', T);
  out.hostile = await page.$eval('#picker-installed', (p) => {
    const it = [...p.querySelectorAll('.item')].find((n) => n.querySelector('strong').textContent.includes('Evil Game'));
    const hints = [...it.querySelectorAll('p.hint')].filter((h) => !h.classList.contains('path'));
    return { title: it.querySelector('strong').textContent, hint: hints[0].textContent,
      elements: p.querySelectorAll('img, script, svg:not(.icon), b').length, pwned: window.__pwned !== undefined };
  });
  await page.evaluate(() => document.getElementById('picker-installed').scrollIntoView());
  await shoot(page, 'apps-installed');
  await page.fill('.picker-filter', 'chat');
  out.filtered = await page.$$eval('#picker-installed .item-title strong', (n) => n.map((x) => x.textContent));
  await page.fill('.picker-filter', 'zzz');
  out.noMatch = await page.textContent('#picker-installed .empty-state strong');
  await page.click('#picker-installed button[title="Hide the list"]');
  await page.click('#apps-blocked button:has-text("Browse")');
  await item(page, '#app-rules', 'chat.exe').waitFor(T);
  out.browsed = (await boxes(page, 'chat.exe')).path;
  await settled(page);
  out.engineRow = await page.$eval('#apps-in-force tbody', (t) => {
    const tr = [...t.querySelectorAll('tr')].find((r) => r.querySelector('code').textContent === 'notes.exe');
    return { exe: tr.querySelector('code').textContent, setBy: tr.lastElementChild.textContent };
  });
}

// Removing a block weakens protection: asked first, then held in the
// action bar until confirmed there.
async function removal(page, out) {
  await item(page, '#app-rules', 'solitaire.exe').locator('button[title="Stop blocking solitaire.exe"]').click();
  await page.waitForSelector('#dialog[open]', T);
  out.removeAsks = await page.textContent('#dialog h2');
  await page.click('#dialog button:has-text("Stop blocking")');
  await page.waitForSelector('text=This change needs confirming', T);
  out.removeHeld = true;
  await page.click('#actionbar button.primary');
  await page.waitForFunction(() => document.getElementById('actionbar').hidden && !window.__m.state.busy, null, T);
  out.removed = await item(page, '#app-rules', 'solitaire.exe').count() === 0;
}

async function files(page, out) {
  // Drawn again (as a refresh or a settled save does), the page stays put.
  out.keptScroll = await page.evaluate(() => {
    document.getElementById('apps-in-force').scrollIntoView();
    const before = document.getElementById('page').scrollTop;
    window.__m.render();
    return before > 0 && document.getElementById('page').scrollTop === before;
  });
  await shoot(page, 'apps-in-force');
  await page.click('.nav-item[data-screen="files"]');
  await page.waitForSelector('#files-blocked', T);
  const add = (text, title) => typeIn(page, '#path-entry', '#path-rules', text, title);
  await add('"C:\\Users\\alice\\Saves"', 'Saves');
  out.pathAgain = await add('c:\\games');
  await item(page, '#path-rules', 'Games').locator('select').selectOption('everyone');
  await settled(page);
  out.statuses = await page.$$eval('#path-rules .item', (n) => Object.fromEntries(n.map((i) => [i.querySelector('strong').textContent, i.querySelector('.badge').textContent])));
  await shoot(page, 'files');
  await page.click('#files-blocked button:has-text("Folder")');
  await item(page, '#path-rules', 'Music').waitFor(T);
  await settled(page);
  await page.evaluate(() => document.getElementById('files-refused').scrollIntoView());
  await shoot(page, 'files-refused');
}

await runSteps('brisel-apps-chromium', cfg.url, { typed, running, installed, removal, files }, {
  ready: async (page) => {
    await page.evaluate(async () => { window.__m = await import('/main.js'); });
    await page.click('.nav-item[data-screen="apps"]');
    await page.waitForSelector('#apps-blocked', T);
  },
  // What the page showed when a step failed, for whoever reads the failure.
  failed: (page) => page.screenshot({ path: join(cfg.shots, 'apps-failure.png') }),
});
