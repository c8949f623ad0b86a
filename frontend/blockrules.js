// What the Apps and Files screens make of a typed or picked entry, and the
// refusals they apply before anything enters the draft. The engine has the
// last word on every rule (CheckApp, CheckPath through `call`); this module
// adds what only the draft can tell: an entry already in the list.
import * as api from './api.js';

const SEPARATOR = /[\\/]/;

// Trimmed, less one double quote at each end.
export function unquote(text) {
  let t = String(text ?? '').trim();
  if (t.startsWith('"')) t = t.slice(1);
  if (t.endsWith('"')) t = t.slice(0, -1);
  return t;
}

// The program rule for a typed text, or null when nothing is left of it. A
// text with a separator is a path; a bare name can only be kept from
// launching, because a firewall rule is bound to a path.
export function appRuleOf(text) {
  const t = unquote(text);
  if (!t) return null;
  const isPath = SEPARATOR.test(t);
  const exe = t.slice(Math.max(t.lastIndexOf('\\'), t.lastIndexOf('/')) + 1).toLowerCase();
  return { exe, path: isPath ? t : '', methods: ['launch'] };
}

// The draft's section, made enabled and empty when missing.
export function section(draft, key) {
  if (!draft[key] || typeof draft[key] !== 'object') draft[key] = { enabled: true, rules: [] };
  if (!Array.isArray(draft[key].rules)) draft[key].rules = [];
  return draft[key];
}

export const enabled = (sec) => !sec || sec.enabled !== false;
const lower = (s) => String(s || '').toLowerCase();
export const listedExe = (rules, exe) => (rules || []).some((r) => lower(r.exe) === lower(exe));
export const listedPath = (rules, path) => (rules || []).some((r) => lower(r.path) === lower(path));

// The rule's methods as shown: an empty list means a network block alone.
export function methodsOf(rule) {
  const m = Array.isArray(rule.methods) ? rule.methods : [];
  return m.length ? m : ['network'];
}

// The rule's methods with one ticked or unticked, starting from what is shown.
export function withMethod(rule, method, on) {
  const rest = methodsOf(rule).filter((m) => m !== method);
  return on ? [...rest, method] : rest;
}

// Whether a pick refuses a program: never blockable, or a recovery tool
// where the pick is strict.
export const refusedBy = (pick, prog) => !!(prog.refused || (pick.strict && prog.needsConfirmation));

// The installed programs whose name, executable or publisher holds the
// filter (trimmed, any case).
export function filterInstalled(list, filter) {
  const f = lower(filter).trim();
  if (!f) return list || [];
  return (list || []).filter((p) => [p.name, p.exe, p.publisher].some((v) => lower(v).includes(f)));
}

// The last non-empty element of a path; the whole text when there is none.
export function lastElement(path) {
  const parts = String(path || '').split(SEPARATOR).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path || '');
}

// The one status badge of a path rule from the machine's rows.
export function pathStatus(inForce, path) {
  const row = (inForce || []).find((r) => lower(r.path) === lower(path));
  if (!row) return { text: 'not applied yet', kind: 'quiet' };
  if (row.missing) return { text: 'path is gone', kind: 'bad', icon: 'alert' };
  if (row.denied) return { text: 'in force', kind: 'ok', icon: 'check' };
  return { text: 'not in force', kind: 'bad', icon: 'alert' };
}

// The engine's refusal as a notice: its answer, or why it could not be asked.
function refusal(answer) {
  if (!answer.ok) return { kind: 'bad', text: answer.error || 'The check could not be made.' };
  return answer.value ? { kind: 'bad', text: String(answer.value) } : null;
}

// Adds a typed or picked program to the draft. `draft` gives the draft (a
// save may replace it while the engine is asked, so it is fetched again
// after), `call` is the page's guarded bound call. Answers {added} or
// {added: false, notice}; nothing left of the text answers {added: false}.
export async function addAppRule(draft, text, call) {
  const rule = appRuleOf(text);
  if (!rule) return { added: false };
  const confirmed = !!section(draft(), 'apps').confirm_recovery_tools;
  const refused = refusal(await api.checkApp(call, rule, confirmed));
  if (refused) return { added: false, notice: refused };
  const sec = section(draft(), 'apps');
  if (listedExe(sec.rules, rule.exe)) return { added: false, notice: { kind: 'warn', text: `${rule.exe} is already in the list.` } };
  sec.rules.push(rule);
  return { added: true };
}

// Adds a typed or picked folder or file to the draft, as addAppRule does.
export async function addPathRule(draft, text, call) {
  const path = unquote(text);
  if (!path) return { added: false };
  const refused = refusal(await api.checkPath(call, path));
  if (refused) return { added: false, notice: refused };
  const sec = section(draft(), 'paths');
  if (listedPath(sec.rules, path)) return { added: false, notice: { kind: 'warn', text: `${path} is already in the list.` } };
  sec.rules.push({ path, audience: 'users' });
  return { added: true };
}
