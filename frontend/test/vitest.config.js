import { defineConfig } from 'vitest/config';

export default defineConfig({
  // A loaded machine can take seconds to load a screen's modules the first time.
  test: { include: ['*.test.js'], environment: 'jsdom', testTimeout: 30000, hookTimeout: 30000 },
});
