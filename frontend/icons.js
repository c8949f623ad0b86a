// The icon set, drawn inline on a 16-unit grid in the current text colour,
// and the product's shield. Drawn with DOM calls from constant path data,
// so no markup is ever parsed.
import { el } from './dom.js';

const P = {
  activity: ['M1.5 8h3l2-5 3 10 2-5h3'],
  shieldCheck: ['M8 1.5 13.5 3.5v4c0 3.5-2.4 5.9-5.5 7-3.1-1.1-5.5-3.5-5.5-7v-4z', 'M5.5 8l1.8 1.8L10.8 6.3'],
  list: ['M5.5 4h8', 'M5.5 8h8', 'M5.5 12h8', 'M2.5 4h.01', 'M2.5 8h.01', 'M2.5 12h.01'],
  globe: ['M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M1.5 8h13', 'M8 1.5c2 2 2.6 4.2 2.6 6.5S10 12.5 8 14.5c-2-2-2.6-4.2-2.6-6.5S6 3.5 8 1.5z'],
  package: ['M2 4.5 8 1.5l6 3v7l-6 3-6-3z', 'M2 4.5l6 3 6-3', 'M8 7.5v7'],
  folder: ['M1.5 3.5h4.5l1.5 1.5h7v8h-13z'],
  window: ['M1.5 2.5h13v11h-13z', 'M1.5 5.5h13'],
  network: ['M8 1.5v4', 'M3 10.5v-2.5h10v2.5', 'M8 5.5v2.5', 'M1.5 10.5h3v3h-3z', 'M6.5 10.5h3v3h-3z', 'M11.5 10.5h3v3h-3z', 'M6.5 1.5h3v3h-3z'],
  lock: ['M3.5 7h9v7h-9z', 'M5.5 7V5a2.5 2.5 0 0 1 5 0v2'],
  sliders: ['M2 4h7', 'M12 4h2', 'M2 12h2', 'M7 12h7', 'M10.5 2.5v3', 'M5.5 10.5v3'],
  bell: ['M4 11V7a4 4 0 0 1 8 0v4l1.5 1.5h-11z', 'M6.5 14h3'],
  arrowRight: ['M2.5 8h11', 'M9.5 4l4 4-4 4'],
  arrowUp: ['M8 13.5v-11', 'M4 6.5l4-4 4 4'],
  arrowDown: ['M8 2.5v11', 'M4 9.5l4 4 4-4'],
  arrowUpRight: ['M4 12 12 4', 'M6 4h6v6'],
  chevronRight: ['M6 3.5 10.5 8 6 12.5'],
  chevronLeft: ['M10 3.5 5.5 8 10 12.5'],
  check: ['M3 8.5l3 3 7-7'],
  x: ['M3.5 3.5l9 9', 'M12.5 3.5l-9 9'],
  minus: ['M3 8h10'],
  plus: ['M8 3v10', 'M3 8h10'],
  alert: ['M8 1.8 14.6 13.5H1.4z', 'M8 6v3.5', 'M8 11.6v.01'],
  info: ['M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M8 7.2v4.3', 'M8 4.6v.01'],
  sound: ['M2 6h2.5L8 3v10L4.5 10H2z', 'M10.5 5.5a3.5 3.5 0 0 1 0 5', 'M12.5 3.5a6.3 6.3 0 0 1 0 9'],
  help: ['M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M6.2 6.2a1.9 1.9 0 1 1 2.6 1.8c-.5.2-.8.6-.8 1.1v.4', 'M8 11.6v.01'],
  ban: ['M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M3.4 3.4l9.2 9.2'],
  held: ['M8 1.5v8', 'M3 13.5h10'],
  pause: ['M5.5 3v10', 'M10.5 3v10'],
  play: ['M4.5 2.5 12.5 8l-8 5.5z'],
  clock: ['M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M8 4.5V8l2.5 1.5'],
  calendar: ['M2 3.5h12v10H2z', 'M2 6.5h12', 'M5 1.5v3', 'M11 1.5v3'],
  timer: ['M8 3.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11z', 'M8 6v3', 'M6.5 1.5h3'],
  expand: ['M9.5 2.5h4v4', 'M6.5 13.5h-4v-4', 'M13.5 2.5 9 7', 'M2.5 13.5 7 9'],
  shrink: ['M13.5 6.5h-4v-4', 'M2.5 9.5h4v4', 'M9.5 6.5 14 2', 'M6.5 9.5 2 14'],
  stop: ['M3.5 3.5h9v9h-9z'],
  refresh: ['M13.5 3v3.5H10', 'M2.5 13v-3.5H6', 'M12.8 6.5A5 5 0 0 0 3.6 5.2', 'M3.2 9.5a5 5 0 0 0 9.2 1.3'],
  winMax: ['M3.5 3.5h9v9h-9z'],
  winRestore: ['M3 5.5h7.5V13H3z', 'M5.5 5.5V3H13v7.5h-2.5'],
  search: ['M7 2.5a4.5 4.5 0 1 0 0 9a4.5 4.5 0 1 0 0-9z', 'M10.3 10.3 13.5 13.5'],
  trash: ['M2.5 4h11', 'M6 4V2.5h4V4', 'M3.8 4l.7 9.5h7l.7-9.5'],
  panelLeft: ['M1.5 2.5h13v11h-13z', 'M5.5 2.5v11'],
  user: ['M8 2a3 3 0 1 0 0 6a3 3 0 1 0 0-6z', 'M2.5 14a5.5 5.5 0 0 1 11 0'],
  copy: ['M5.5 5.5h8v8h-8z', 'M2.5 10.5v-8h8'],
  filter: ['M1.5 2.5h13L9.5 8.5v5l-3-1.5V8.5z'],
  eyeOff: ['M1.5 8s2.4-4.5 6.5-4.5S14.5 8 14.5 8s-2.4 4.5-6.5 4.5S1.5 8 1.5 8z', 'M8 6a2 2 0 1 0 0 4a2 2 0 1 0 0-4z', 'M2.5 2.5l11 11'],
};

export const ICON_NAMES = Object.freeze(Object.keys(P));

// An icon of a given pixel size, hidden from assistive technology; a name
// not in the set draws `help`, so a missing icon is visible.
export function icon(name, size = 16) {
  const known = Object.hasOwn(P, name);
  const svg = el('svg:svg', {
    class: 'icon', width: size, height: size, viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.25', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
    'data-icon': known ? name : 'help',
  });
  for (const d of P[known ? name : 'help']) {
    const path = el('svg:path', { d });
    if (name === 'held' && d.startsWith('M3')) path.setAttribute('stroke-width', '1.5');
    svg.appendChild(path);
  }
  return svg;
}

// The product mark: a shield in three horizontal bands of blue.
export function shield(size = 26) {
  const svg = el('svg:svg', { class: 'shield', width: size, height: size, viewBox: '0 0 26 26', 'aria-hidden': 'true' });
  const clip = el('svg:clipPath', { id: 'brisel-shield-clip' }, el('svg:path', { d: 'M13 1.5 23 5v7.5c0 6-4.3 10.4-10 12-5.7-1.6-10-6-10-12V5z' }));
  svg.appendChild(el('svg:defs', {}, clip));
  const bands = [['#A5B4FC', 0], ['#6366F1', 9], ['#4338CA', 17]];
  for (const [fill, y] of bands) {
    svg.appendChild(el('svg:rect', { x: 0, y, width: 26, height: y === 17 ? 9 : 8, fill, 'clip-path': 'url(#brisel-shield-clip)' }));
  }
  return svg;
}
