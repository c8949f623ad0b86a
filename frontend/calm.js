// The calm page, "Ride the wave": a breathing guide to sit with while an
// urge passes. The wave is built once and kept while it is on the page, so
// its drawing loop runs on through every refresh; it stops by itself once
// the page is gone.
import { plainName } from './partnerwords.js';
import { el } from './dom.js';
import { btn, card } from './ui.js';
import { hardMomentUntil, untilWords } from './focuslogic.js';
import { counterText, STAGES, waveAt } from './wave.js';

// Page memory: when the wave began, and the hard moment it belongs to.
const wave = { began: 0, key: null, frame: 0, section: null };

function beginWave(until) {
  const key = until ? until.getTime() : null;
  if (key === null || key !== wave.key || !wave.began) {
    wave.began = Date.now();
    wave.key = key;
  }
}

const reducedMotion = () => window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

function paint(nodes) {
  if (!nodes.svg.isConnected) { wave.frame = 0; return; }
  const w = waveAt((Date.now() - wave.began) / 1000, reducedMotion());
  nodes.curve.setAttribute('points', w.points.map(([x, y]) => `${x},${y.toFixed(1)}`).join(' '));
  nodes.rider.setAttribute('cy', w.rider.y.toFixed(1));
  nodes.rider.setAttribute('r', w.rider.r.toFixed(2));
  nodes.word.textContent = w.word;
  nodes.counter.textContent = counterText((Date.now() - wave.began) / 1000);
  nodes.stages.forEach((n, i) => {
    n.classList.toggle('on', STAGES[i] === w.stage || (i === 2 && w.stage === 'Passed'));
    if (i === 2) n.textContent = w.stage === 'Passed' ? 'Passed' : 'Passing';
  });
  wave.frame = requestAnimationFrame(() => paint(nodes));
}

function waveDrawing() {
  if (wave.section && wave.section.isConnected) return wave.section;
  const curve = el('svg:polyline', { class: 'wave-curve', fill: 'none' });
  const rider = el('svg:circle', { class: 'wave-rider', cx: 200, cy: 110, r: 5 });
  const svg = el('svg:svg', { viewBox: '0 0 400 220', class: 'wave', role: 'img', 'aria-label': 'A wave with a dot riding it' },
    el('svg:line', { class: 'wave-sea', x1: 0, y1: 110, x2: 400, y2: 110 }), curve, rider);
  const stages = STAGES.map((s) => el('span', { class: 'wave-stage', text: s }));
  const word = el('p', { class: 'breath-word', 'aria-live': 'polite', text: 'Breathe in' });
  const counter = el('p', { class: 'hint breath-count' });
  const nodes = { svg, curve, rider, word, counter, stages };
  cancelAnimationFrame(wave.frame);
  wave.frame = requestAnimationFrame(() => paint(nodes));
  const staged = stages.flatMap((n, i) => (i ? [' · ', n] : [n]));
  wave.section = el('section', { class: 'calm-wave', id: 'calm-wave' }, word, svg, el('p', { class: 'wave-stages' }, staged),
    el('p', { class: 'hint', text: 'In for four, out for six. Breathe with the dot, and let the wave do the rest.' }), counter);
  return wave.section;
}

export function calmHead(state) {
  const now = Date.now();
  const until = hardMomentUntil(state.dash, now);
  return { title: 'Ride the wave', subtitle: until ? `Hard moment until ${untilWords(until, now)} · nothing can end it early` : 'The hard moment is over' };
}

export function calmView(state, ctx) {
  const now = Date.now();
  const until = hardMomentUntil(state.dash, now);
  beginWave(until);
  const words = until ? untilWords(until, now) : '';
  const partner = state.dash && state.dash.settings && state.dash.settings.protection && state.dash.settings.protection.partner;
  const name = partner && plainName(partner.name);
  return el('div', { class: 'stack calm', id: 'calm' }, waveDrawing(),
    el('div', { class: 'cols' },
      card({ title: 'It passes' }, el('p', { text: 'An urge behaves like a wave: it rises, crests and breaks by itself, usually within twenty minutes. '
        + `You do not fight a wave; you ride it${until ? `, and until ${words} you cannot lose this one by accident.` : '.'}` })),
      card({ title: name ? `Text ${name}` : 'Text someone you trust' },
        el('p', { text: 'Tell them it is a hard moment. You do not have to explain more than that.' })),
      card({ title: 'While you wait' }, el('ul', { class: 'calm-list' },
        el('li', { text: 'Drink a glass of water, slowly.' }),
        el('li', { text: 'Spend five minutes outside, or in another room.' }),
        el('li', { text: 'Put on something you like, out loud.' })))),
    el('div', { class: 'btnrow' }, btn('Back to Brisel', { icon: 'arrowRight', click: () => ctx.go('dashboard') })));
}
