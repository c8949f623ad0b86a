// Small models of the page's state: each holds one value and tells its
// subscribers when it changes, so a screen draws what it shows whenever
// that changes and nothing else writes to its elements.
// Thread safety: the page's one thread.

// A value with subscribers: set(next) replaces it and tells each
// subscriber (in the order they came) with the new value; a value set to
// itself tells nobody.
export function createModel(initial) {
  let value = initial;
  const subscribers = new Set();
  return {
    get: () => value,
    set(next) {
      if (Object.is(next, value)) return;
      value = next;
      for (const fn of [...subscribers]) fn(value);
    },
    // Merges fields into an object value.
    update(fields) { this.set({ ...value, ...fields }); },
    // fn(value) on every change; gives back what ends the subscription.
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
}

// A screen's redraw on a change of any of models, made only while the
// screen is showing (showing() says so); follow(redraw) names the redraw,
// which the screen hands over each time it is drawn.
export function redrawOn(models, showing) {
  let redraw = null;
  for (const m of models) m.subscribe(() => { if (redraw && showing()) redraw(); });
  return (fn) => { redraw = fn; };
}

// A record read from the program: {value, error}. A read that set out
// before one of the page's own writes was answered carries the record as
// it was before that write, so its answer is dropped (the write reads
// again); a newer read's answer is never overwritten by an older one.
export function createRecord(read) {
  const model = createModel({ value: null, error: null });
  let writes = 0;
  let sent = 0;
  let shown = 0;
  return {
    ...model,
    // Tells the record one of the page's writes was answered.
    wrote() { writes += 1; },
    // Where the record's writes stand, for a read set out before load.
    ticket: () => writes,
    // Reads (or takes a read already under way, with the ticket it set out
    // with) and answers whether its result was taken.
    async load(pending, at = writes) {
      const mine = ++sent;
      const r = await (pending || read());
      if (writes !== at || mine < shown) return false;
      shown = mine;
      model.set(r.ok ? { value: r.value, error: null } : { value: null, error: r.error });
      return true;
    },
  };
}
