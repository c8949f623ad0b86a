import { defineConfig } from 'vitest/config';

export default defineConfig({
  // A loaded machine can take seconds to load a screen's modules the first time.
  // ctest already runs twice as many tests as there are cores beside this one,
  // so two workers are enough: one per core would leave vitest's own main
  // process too starved to answer its workers in time.
  test: { include: ['*.test.js'], environment: 'jsdom', testTimeout: 30000, hookTimeout: 30000, maxWorkers: 2, minWorkers: 1 },
});
