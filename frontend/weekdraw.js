// A plan's week drawn as seven rows of blocked time: small in the list
// and on the templates, large with the day names and an hour axis in the
// editor. The ranges come from week.js.
import { el, styled } from './dom.js';
import { WEEKDAYS } from './nav.js';
import { DAY_MINUTES, weekRanges } from './week.js';

const pct = (m) => `${(m / DAY_MINUTES) * 100}%`;

function dayRow(ranges, label) {
  return el('div', { class: 'week-day' }, label && el('span', { class: 'week-name', text: label }),
    el('span', { class: 'week-track' }, ranges.map(([from, to]) => styled(el('span', { class: 'week-block', 'data-from': from, 'data-to': to }),
      { left: pct(from), width: pct(to - from) }))));
}

export function weekDrawing(plan, { small }) {
  const week = weekRanges(plan);
  const rows = week.map((r, i) => dayRow(r, small ? '' : WEEKDAYS[i].charAt(0).toUpperCase() + WEEKDAYS[i].slice(1)));
  return el('div', { class: `week${small ? ' small' : ''}`, 'aria-hidden': small ? 'true' : false }, rows,
    !small && el('div', { class: 'week-axis' }, el('span'), el('span', { class: 'week-ticks' },
      ['00', '06', '12', '18', '24'].map((t) => el('span', { text: t })))));
}
