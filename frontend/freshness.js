// Reads of the engine's record race the page's own writes. A dashboard read
// that set out before a save was written answers with the settings as they
// were, and drawing it would put them back on screen after the save said
// "Saved". Each read takes a ticket when it sets out; a write answered since
// makes the ticket stale, and its answer is dropped (the save reads again).
// Thread safety: the page's one thread.

export function createFreshness() {
  let writes = 0;
  return {
    wrote() { writes += 1; },
    ticket() {
      const at = writes;
      return { stale: () => writes !== at };
    },
  };
}
