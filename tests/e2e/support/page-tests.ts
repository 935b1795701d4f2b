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

export interface PageTestOptions {
  /**
   * One backend for the whole file, prepared once: for files whose seed is expensive
   * (thousands of bookings) and whose tests leave each other's data alone.
   */
  backendPerFile?: boolean;
}

/**
 * Registers the hooks of a test file. `prepare` runs once the backend answers and
 * before the browser context opens: the place to set the PIN and seed data.
 */
export function usePageTests(prepare?: (backend: Backend) => unknown, options: PageTestOptions = {}): PageTestEnv {
  let browser: Browser | undefined;
  let backend: Backend | undefined;
  let context: BrowserContext | undefined;
  const perFile = options.backendPerFile === true;

  async function freshBackend() {
    backend = undefined;
    backend = await startBackend();
    await prepare?.(backend);
  }

  beforeAll(async () => {
    browser = await launchBrowser();
    if (perFile) await freshBackend();
  });
  afterAll(async () => {
    await browser?.close();
    if (perFile) await backend?.stop();
  });
  beforeEach(async () => {
    context = undefined;
    if (!perFile) await freshBackend();
    context = await browser!.newContext(CONTEXT_OPTIONS);
  });
  afterEach(async () => {
    await context?.close();
    if (!perFile) await backend?.stop();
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
