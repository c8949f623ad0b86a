// The Usage screen's words and figures, worked out without the page: a
// card's figure split into value and unit, the retention said in words, the
// daily allowances and today's progress of a limit.
import { usageDuration } from './usagechart.js';

const HOUR = 3600;

// A card's large figure: {value, unit} as "6h"/"55m", "47"/"m" or "12"/"s".
export function figureOf(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const h = Math.floor(s / HOUR), m = Math.floor((s % HOUR) / 60);
  if (h) return { value: `${h}h`, unit: m ? `${String(m).padStart(2, '0')}m` : '' };
  if (m) return { value: String(m), unit: 'm' };
  return { value: String(s), unit: 's' };
}

// Under a card's figure: how many programs or websites it spans, or that
// nothing was measured yet. One is one, not "1 websites".
export function acrossWords(count, one, many, number = String) {
  const n = Math.round(Number(count) || 0);
  return n > 0 ? `across ${number(n)} ${n === 1 ? one : many}` : 'nothing measured yet';
}

// How long the record is kept: "a year", "N years" or "N days".
export function keepWords(days) {
  const d = Math.round(Number(days) || 0);
  const years = Math.round(d / 365);
  const nearWhole = years >= 1 && d >= 365 * years && d - 365 * years <= 2;
  if (d >= 365 && d < 700 && nearWhole) return 'a year';
  if (d >= 700 && nearWhole) return `${years} years`;
  return `${d} days`;
}

export const ALLOWANCES = Object.freeze([0, 15, 30, 45, 60, 90, 120, 180, 240, 300, 360, 480, 1440]);

export function allowanceName(minutes) {
  const m = Math.round(Number(minutes) || 0);
  if (m <= 0) return 'Not at all';
  if (m >= 1440) return 'No limit';
  if (m === 60) return '1 hour';
  if (m % 60 === 0) return `${m / 60} hours`;
  if (m > 60) return `${Math.floor(m / 60)}h ${m % 60}m`;
  return `${m} minutes`;
}

// The allowance list with a rule's own value added in order.
export function allowanceChoices(value) {
  const v = Math.round(Number(value) || 0);
  return ALLOWANCES.includes(v) ? [...ALLOWANCES] : [...ALLOWANCES, v].sort((a, b) => a - b);
}

// Today's progress of a limit from its status (seconds): {text, fill (0..100
// or null for no bar), tone ('', 'warn', 'out')}.
export function progressOf(status) {
  if (!status) return { text: 'Nothing counted yet today.', fill: null, tone: '' };
  const used = Number(status.used) || 0, allowance = Number(status.allowance) || 0, left = Number(status.left) || 0;
  if (status.unlimited) return { text: `No limit today · ${usageDuration(used)} so far`, fill: null, tone: '' };
  const name = allowanceName(Math.round(allowance / 60));
  if (status.out) {
    return { fill: 100, tone: 'out', text: allowance === 0 ? 'Not allowed today. It opens again tomorrow.'
      : `Time's up for today (${name}). It opens again tomorrow.` };
  }
  const fill = allowance === 0 ? 100 : Math.max(1.5, Math.min(100, (used / allowance) * 100));
  return { fill, tone: left <= 300 ? 'warn' : '', text: `${usageDuration(used)} of ${name} today · ${usageDuration(left)} left` };
}
