import { defineConfig } from 'vitest/config';

// Page tests in Debian's Chromium against the real backend. Files run one after
// another: each starts its own backend and browser, and the machine has two cores.
export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/e2e/support/global-setup.ts'],
    fileParallelism: false,
    // Guards against a hang, not speed limits: the suites run side by side on a
    // loaded machine, where one test may take a minute or more.
    testTimeout: 120_000,
    hookTimeout: 120_000
  }
});
