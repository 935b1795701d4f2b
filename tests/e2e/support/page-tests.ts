// The set-up every page test file shares: one Chromium per file and, for each
// test, a fresh backend (with its own data directory) and a fresh browser context.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import type { Browser, BrowserContext } from 'playwright-core';
import { type Backend, startBackend } from './backend';
import { CONTEXT_OPTIONS, launchBrowser } from './browser';

export interface PageTestEnv {
  /** The current test's backend. */
  readonly backend: Backend;
  /** The current test's browser context: no cookies or storage from other tests. */
  readonly context: BrowserContext;
}

/**
 * Registers the hooks of a test file. `prepare` runs once the backend answers and
 * before the browser context opens: the place to set the PIN and seed data.
 */
export function usePageTests(prepare?: (backend: Backend) => unknown): PageTestEnv {
  let browser: Browser | undefined;
  let backend: Backend | undefined;
  let context: BrowserContext | undefined;

  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    backend = undefined;
    context = undefined;
    backend = await startBackend();
    await prepare?.(backend);
    context = await browser!.newContext(CONTEXT_OPTIONS);
  });
  afterEach(async () => {
    await context?.close();
    await backend?.stop();
  });

  return {
    get backend() {
      return backend!;
    },
    get context() {
      return context!;
    }
  };
}
