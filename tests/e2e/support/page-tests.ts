// The set-up every page test file shares: one Chromium per file and, for each
// test, a fresh backend (with its own data directory) and a fresh browser context.
// Every error notification a page shows is recorded as it appears; one that the
// test did not announce with `expectErrorToasts` fails the test.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import type { Browser, BrowserContext } from 'playwright-core';
import { type Backend, startBackend } from './backend';
import { CONTEXT_OPTIONS, launchBrowser } from './browser';

export interface PageTestEnv {
  /** The current test's backend. */
  readonly backend: Backend;
  /** The current test's browser context: no cookies or storage from other tests. */
  readonly context: BrowserContext;
  /** Announces error notifications this test provokes on purpose (matched against their text). */
  expectErrorToasts(...patterns: (string | RegExp)[]): void;
}

// Reports each error notification as it appears and again whenever its text grows
// (the title and detail may follow the frame a moment later), so one that disappears
// again or is lost by a navigation is still seen.
const ERROR_TOAST_WATCH = `(() => {
  const ids = new WeakMap();
  const texts = new Map();
  let next = 0;
  const report = () => {
    for (const toast of document.querySelectorAll('.toast.error')) {
      if (!ids.has(toast)) ids.set(toast, location.href + '#' + next++);
      const id = ids.get(toast);
      const text = (toast.textContent || '').replace(/\\s+/g, ' ').trim();
      if (texts.get(id) === text) continue;
      texts.set(id, text);
      window.__zvErrorToast?.(id, text);
    }
  };
  const start = () => new MutationObserver(report)
    .observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  if (document.documentElement) start(); else document.addEventListener('DOMContentLoaded', start);
})();`;

function unexpected(texts: string[], patterns: (string | RegExp)[]): string[] {
  return texts.filter(
    (text) => !patterns.some((p) => (typeof p === 'string' ? text.includes(p) : p.test(text)))
  );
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
  let errorToasts = new Map<string, string>();
  let expectedToasts: (string | RegExp)[] = [];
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
    errorToasts = new Map();
    expectedToasts = [];
    context = await browser!.newContext(CONTEXT_OPTIONS);
    await context.exposeFunction('__zvErrorToast', (id: string, text: string) => {
      errorToasts.set(id, text);
    });
    await context.addInitScript(ERROR_TOAST_WATCH);
  });
  afterEach(async () => {
    await context?.close();
    const stray = unexpected([...errorToasts.values()], expectedToasts);
    if (!perFile) await backend?.stop();
    if (stray.length > 0) throw new Error(`unerwartete Fehlermeldung im Browser: ${stray.join(' | ')}`);
  });

  return {
    get backend() {
      return backend!;
    },
    get context() {
      return context!;
    },
    expectErrorToasts(...patterns) {
      expectedToasts.push(...patterns);
    }
  };
}
