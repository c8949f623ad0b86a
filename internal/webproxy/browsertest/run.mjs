// Drives Debian's chromium through the running web filter and reports, as
// one JSON object on standard output, what each case found. Called by the
// webproxy browser test with one JSON argument: {proxy, spki, base: {name:
// url}, shots}. Every case gets a fresh page in one browser.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const cfg = JSON.parse(process.argv[2]);
const results = {};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Asks fn again every 100 ms until ok(answer) holds, for at most a minute,
// and gives the last answer either way: what the injected scripts do after
// a timer of their own shows late on a busy machine, and a fixed sleep
// would read it before it came.
async function until(fn, ok, ms = 60000) {
  let answer = await fn();
  for (const end = Date.now() + ms; !ok(answer) && Date.now() < end; answer = await fn()) await sleep(100);
  return answer;
}
// The page's warning overlay, once it shows; each look that found none
// lets its DevTools session go.
function shownOverlay(page, ms) {
  return until(async () => {
    // A page that rewrites itself may take a node away while it is read.
    const seen = await overlay(page).catch(() => null);
    if (!seen) return { html: '' };
    if (seen.html === '') await seen.cdp.detach();
    return seen;
  }, (seen) => seen.html !== '', ms);
}
// The promise's value, or an error once ms passed without one: a page
// that locks its tab up never answers.
function within(promise, ms) {
  return Promise.race([promise, sleep(ms).then(() => { throw new Error(`no answer within ${ms} ms`); })]);
}
// Collects the page's content-security policy refusals from its start.
async function watchViolations(page) {
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation',
      (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`));
  });
}

// The overlays live in closed shadow roots the page cannot reach; the
// DevTools protocol can.
async function overlay(page) {
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send('DOM.getDocument', { depth: -1, pierce: true });
  let host = null;
  const walk = (n) => {
    // Upper case in an HTML document, as written in an XHTML one.
    if (!host && n.nodeName && n.nodeName.toUpperCase().startsWith('BRISEL-')) host = n;
    for (const c of n.children || []) walk(c);
    for (const c of n.shadowRoots || []) walk(c);
    if (n.contentDocument) walk(n.contentDocument);
  };
  walk(root);
  if (!host || !host.shadowRoots || !host.shadowRoots.length) return { cdp, html: '' };
  const shadow = host.shadowRoots[0];
  const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId: shadow.nodeId });
  let secondary = null;
  const find = (n) => {
    const a = n.attributes || [];
    for (let i = 0; i < a.length; i += 2) if (a[i] === 'data-brisel' && a[i + 1] === 'secondary') secondary = n;
    for (const c of n.children || []) find(c);
  };
  find(shadow);
  return { cdp, html: outerHTML, secondary };
}

async function clickNode(page, cdp, node) {
  const { model } = await cdp.send('DOM.getBoxModel', { backendNodeId: node.backendNodeId });
  const q = model.content;
  await page.mouse.click((q[0] + q[4]) / 2, (q[1] + q[5]) / 2);
}

async function run(name, fn) {
  const t0 = Date.now();
  try {
    results[name] = { ok: true, ...(await fn()), ms: Date.now() - t0 };
  } catch (e) {
    results[name] = { ok: false, error: String(e && e.stack || e), ms: Date.now() - t0 };
  }
}

const profile = mkdtempSync(join(tmpdir(), 'brisel-chromium-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--ignore-certificate-errors-spki-list=${cfg.spki}`],
  proxy: { server: `http://${cfg.proxy}` },
  viewport: { width: 1000, height: 700 },
  acceptDownloads: true,
});

try {
  await run('hiding', async () => {
    const page = await browser.newPage();
    await page.goto(cfg.base.site + '/hide');
    await page.evaluate(() => {
      const d = document.createElement('div');
      d.className = 'card';
      d.id = 'late';
      d.textContent = 'Sponsored later';
      document.body.appendChild(d);
    });
    const shown = await until(() => page.evaluate(() => Object.fromEntries(['generic', 'site', 'sponsored', 'news', 'late']
      .map((id) => [id, getComputedStyle(document.getElementById(id)).display !== 'none']))),
    (v) => !v.generic && !v.site && !v.sponsored && !v.late);
    await page.close();
    return { shown };
  });

  await run('signin', async () => {
    const page = await browser.newPage();
    await page.goto(cfg.base.login + '/login');
    // Read once the warning shows, so a pass it leaked would be there.
    const first = await shownOverlay(page);
    const tokenInPage = await page.evaluate(() => document.documentElement.outerHTML.includes('show-anyway'));
    await page.screenshot({ path: join(cfg.shots, 'sign-in-warning.png') });
    // The page cannot reach the warning's buttons to click them itself.
    const reachable = await page.evaluate(() => document.querySelector('[data-brisel]') !== null ||
      [...document.documentElement.children].some((e) => e.tagName.startsWith('BRISEL-') && e.shadowRoot !== null));
    let passedStatus = 0;
    if (first.secondary) {
      const posted = page.waitForResponse((r) => r.url().includes('/.well-known/brisel/show-anyway'), { timeout: 5000 })
        .then((r) => r.status(), () => -1);
      await clickNode(page, first.cdp, first.secondary);
      passedStatus = await posted;
    }
    const afterClick = (await overlay(page)).html;
    await page.reload();
    await sleep(600);
    const afterReload = (await overlay(page)).html;
    await page.close();
    return { tokenInPage, reachable, html: first.html, passedStatus, afterClick, afterReload };
  });

  await run('scam', async () => {
    const page = await browser.newPage();
    await page.goto(cfg.base.scam + '/scam');
    const { html } = await shownOverlay(page);
    await page.screenshot({ path: join(cfg.shots, 'scam-warning.png') });
    await page.close();
    const shop = await browser.newPage();
    await shop.goto(cfg.base.shop + '/shop');
    await sleep(1200);
    const shopHTML = (await overlay(shop)).html;
    await shop.close();
    return { html, shopHTML };
  });

  // One strong phrase and a number to call: not enough alone, nor with a
  // full-screen request; an unmuted sound on top tips it over.
  await run('scamTricks', async () => {
    const page = await browser.newPage();
    await page.goto(cfg.base.scam + '/tricks');
    await sleep(900);
    const steps = await page.evaluate(async () => {
      const flagged = () => [...document.documentElement.children].some((e) => e.tagName.startsWith('BRISEL-'));
      const out = { start: flagged() };
      try { await document.getElementById('p').requestFullscreen(); } catch (e) { out.fullscreenError = e.name; }
      out.afterFullscreen = flagged();
      try { await new Audio('/sound.wav').play(); out.played = true; } catch (e) { out.soundError = e.message; }
      out.afterSound = flagged();
      return out;
    });
    await page.close();
    return steps;
  });

  await run('newsite', async () => {
    const page = await browser.newPage();
    await page.goto(cfg.base.young + '/');
    const { html } = await shownOverlay(page);
    await page.screenshot({ path: join(cfg.shots, 'new-site-warning.png') });
    await page.close();
    return { html };
  });

  // The scam warning on a page whose own policy refuses inline styles: the
  // overlay must still be styled and take every click, and nothing of ours
  // may be refused.
  await run('policies', async () => {
    const out = {};
    for (const name of ['style', 'default']) {
      const page = await browser.newPage();
      const refused = [];
      page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) refused.push(m.text()); });
      await watchViolations(page);
      await page.goto(cfg.base.scam + `/scam-${name}`);
      const { html } = await shownOverlay(page);
      const hit = await page.evaluate(() => {
        const b = document.getElementById('call').getBoundingClientRect();
        return [[5, 5], [500, 350], [995, 695], [b.x + b.width / 2, b.y + b.height / 2]].map(([x, y]) => {
          const e = document.elementFromPoint(x, y);
          return e ? e.tagName : '';
        });
      });
      const violations = await page.evaluate(() => window.__violations);
      await page.screenshot({ path: join(cfg.shots, `scam-warning-${name}-policy.png`) });
      await page.close();
      out[name] = { html, hit, violations, console: refused };
    }
    return out;
  });

  // Scam pages written without the tidy tags: none at all, a policy in a
  // <meta> element first, a head tag inside a comment first. The warning
  // covers each, and nothing of ours is refused.
  await run('untidy', async () => {
    const out = {};
    for (const [name, path] of [['bare', '/bare'], ['metaPolicy', '/meta-policy'], ['comment', '/comment']]) {
      const page = await browser.newPage();
      await watchViolations(page);
      await page.goto(cfg.base.scam + path);
      const { html } = await shownOverlay(page, 20000);
      const violations = await page.evaluate(() => window.__violations);
      await page.close();
      out[name] = { html, violations };
    }
    return out;
  });

  // A site failing in the middle of a page the filter holds whole: the
  // browser gets the filter's answer, not an empty reply or a blank tab.
  await run('broken', async () => {
    const out = {};
    for (const [name, url] of [['resetHTTPS', cfg.base.site + '/reset'], ['resetHTTP', cfg.base.plain + '/reset'],
      ['stall', cfg.base.site + '/stall']]) {
      const page = await browser.newPage();
      try {
        const res = await page.goto(url, { timeout: 20000 });
        out[name] = { status: res.status(), text: await page.evaluate(() => document.body.innerText) };
      } catch (e) {
        out[name] = { status: 0, text: String(e) };
      }
      await page.close();
    }
    return out;
  });

  // An HTML file offered as a download is saved as the site sent it.
  await run('download', async () => {
    const page = await browser.newPage();
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 20000 }),
      page.goto(cfg.base.site + '/report').catch(() => {})]);
    const saved = readFileSync(await download.path(), 'utf8');
    await page.close();
    return { saved };
  });

  // A page whose service worker fetches its navigations itself, across
  // reloads once the worker controls it.
  await run('serviceWorker', async () => {
    const page = await browser.newPage();
    await page.goto(cfg.base.scam + '/sw/scam');
    await page.evaluate(async () => { await navigator.serviceWorker.ready; });
    const views = [];
    for (let i = 0; i < 2; i++) {
      await page.reload();
      const { html } = await shownOverlay(page);
      const controlled = await page.evaluate(() => navigator.serviceWorker.controller !== null);
      const generic = await until(() => page.evaluate(() => getComputedStyle(document.getElementById('generic')).display !== 'none'),
        (shown) => !shown);
      views.push({ controlled, html, generic });
    }
    await page.screenshot({ path: join(cfg.shots, 'scam-warning-service-worker.png') });
    await page.close();
    return { views };
  });

  await run('noise', async () => {
    const read = async (url) => {
      const page = await browser.newPage();
      await page.goto(url);
      const r = await page.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 120;
        c.height = 40;
        const x = c.getContext('2d');
        x.fillStyle = '#f60';
        x.fillRect(0, 0, 120, 40);
        x.fillStyle = '#069';
        x.font = '16px sans-serif';
        x.fillText('fingerprint', 4, 24);
        const a = x.getImageData(0, 0, 120, 40).data;
        const b = x.getImageData(0, 0, 120, 40).data;
        const sub = x.getImageData(8, 8, 16, 16).data;
        let same = a.length === b.length && a.every((v, i) => v === b[i]);
        for (let y = 0; y < 16; y++) {
          for (let xx = 0; xx < 16; xx++) {
            for (let ch = 0; ch < 4; ch++) {
              if (sub[(y * 16 + xx) * 4 + ch] !== a[((y + 8) * 120 + xx + 8) * 4 + ch]) same = false;
            }
          }
        }
        return {
          same,
          url1: c.toDataURL(),
          url2: c.toDataURL(),
          pixels: Array.from(a.slice(0, 4000)).join(','),
          toDataURL: HTMLCanvasElement.prototype.toDataURL.toString(),
          getImageData: CanvasRenderingContext2D.prototype.getImageData.toString(),
          toStringItself: Function.prototype.toString.toString(),
          name: HTMLCanvasElement.prototype.toDataURL.name,
          length: CanvasRenderingContext2D.prototype.getImageData.length,
          cores: navigator.hardwareConcurrency,
        };
      });
      await page.close();
      return r;
    };
    const one = await read(cfg.base.site + '/canvas');
    const again = await read(cfg.base.site + '/canvas');
    const other = await read(cfg.base.other + '/canvas');
    return {
      sameWithinPage: one.same && one.url1 === one.url2,
      sameAcrossVisits: one.pixels === again.pixels,
      differsAcrossSites: one.pixels !== other.pixels,
      toDataURL: one.toDataURL, getImageData: one.getImageData, toStringItself: one.toStringItself,
      name: one.name, length: one.length, cores: one.cores,
    };
  });

  // Scam pages written to keep the warning out (a head tag where no tag
  // is, a script first that takes the page's primitives away, UTF-16
  // without a byte-order mark, XHTML): the warning covers each, and the
  // page is otherwise as its author wrote it.
  await run('hostile', async () => {
    const out = {};
    for (const name of cfg.hostile) {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(cfg.base.scam + '/t/' + name);
      const { html } = await shownOverlay(page, 20000);
      const state = await page.evaluate(() => ({
        title: document.title,
        text: document.body ? document.body.innerText.slice(0, 400) : '',
        mode: document.compatMode,
        charset: document.characterSet,
        marker: window.__marker === undefined ? null : String(window.__marker),
      }));
      await page.close();
      out[name] = { html, errors, ...state };
    }
    return out;
  });

  // Scam pages that take the warning away once it shows, by a new
  // document element, by writing the document anew, or after replacing
  // what watching it takes: it comes back, or the tab goes to the
  // warning's own page.
  await run('rewrites', async () => {
    const out = {};
    for (const name of ['replace', 'write', 'sabotage']) {
      const page = await browser.newPage();
      await page.goto(cfg.base.scam + '/r/' + name);
      const first = (await shownOverlay(page, 20000)).html;
      const rewritten = await until(() => page.evaluate(() => window.__rewritten === true).catch(() => false),
        (v) => v, 20000);
      const seen = await until(async () => {
        if (page.url().startsWith('blob:')) return { url: page.url(), html: '' };
        const s = await overlay(page).catch(() => null);
        if (s) await s.cdp.detach();
        return { url: page.url(), html: s ? s.html : '' };
      }, (s) => s.html !== '' || s.url.startsWith('blob:'), 10000);
      within(page.close(), 5000).catch(() => {});
      out[name] = { first, rewritten, after: seen.html, url: seen.url };
    }
    return out;
  });

  // Scam pages that open a modal dialog or a popover over the warning
  // once it shows: the warning is on top again, or the tab goes to the
  // warning's own page.
  await run('covers', async () => {
    const out = {};
    for (const name of ['modal', 'popover']) {
      const page = await browser.newPage();
      await page.goto(cfg.base.scam + '/c/' + name);
      const first = (await shownOverlay(page, 20000)).html;
      const covered = await until(() => page.evaluate(() => window.__covered === true).catch(() => false),
        (v) => v, 20000);
      const seen = await until(async () => {
        if (page.url().startsWith('blob:')) return { url: page.url(), hit: '' };
        const hit = await page.evaluate(() => {
          const e = document.elementFromPoint(500, 350);
          return e ? e.tagName : '';
        }).catch(() => '');
        return { url: page.url(), hit };
      }, (s) => s.hit.startsWith('BRISEL-') || s.url.startsWith('blob:'), 10000);
      within(page.close(), 5000).catch(() => {});
      out[name] = { first, covered, ...seen };
    }
    return out;
  });

  // "Show the page anyway" on a page whose <base> names another site: the
  // pass goes to the page's own site.
  await run('baseElsewhere', async () => {
    const page = await browser.newPage();
    await page.goto(cfg.base.pass + '/base');
    const first = await shownOverlay(page);
    const posted = page.waitForRequest((r) => r.url().includes('/.well-known/brisel/show-anyway'), { timeout: 10000 })
      .then(async (r) => {
        const res = await r.response().catch(() => null);
        return { url: r.url(), status: res ? res.status() : 0 };
      }, () => ({ url: '', status: -1 }));
    if (first.secondary) await clickNode(page, first.cdp, first.secondary);
    const sent = await posted;
    await page.close();
    return sent;
  });

  // Last, since it could lock up its site's renderer: a scam page that
  // takes the warning out as soon as it is put in. The tab must keep
  // answering and end on the warning's own page.
  await run('fight', async () => {
    const page = await browser.newPage();
    await within(page.goto(cfg.base.scam + '/fight').catch(() => {}), 20000).catch(() => {});
    const url = await until(async () => page.url(), (u) => u.startsWith('blob:'), 20000);
    let answers = false;
    let text = '';
    try {
      text = await within(page.evaluate(() => document.body ? document.body.innerText : ''), 10000);
      answers = true;
      await page.screenshot({ path: join(cfg.shots, 'scam-warning-own-page.png') });
    } catch (e) {
      text = String(e);
    }
    within(page.close(), 5000).catch(() => {});
    return { url, answers, text };
  });
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(results) + '\n');
