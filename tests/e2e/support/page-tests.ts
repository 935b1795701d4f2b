// The set-up every page test file shares: one Chromium per file and, for each
// test, a fresh backend (with its own data directory) and a fresh browser context.
// Every error notification a page shows is recorded as it appears; one that the
// test did not announce with `expectErrorToasts` fails the test.
import { afterAll, afterEach, beforeAll, beforeEach, type RunnerTestCase as Test } from 'vitest';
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

/** Whether a test of the same file is still to run after `test`. */
function laterTestRuns(test: Test): boolean {
  const tests: Test[] = [];
  const walk = (tasks: typeof test.file.tasks) => {
    for (const task of tasks) {
      if (task.type === 'test') tests.push(task);
      else if (task.type === 'suite') walk(task.tasks);
    }
  };
  walk(test.file.tasks);
  return tests.slice(tests.indexOf(test) + 1).some((t) => t.mode === 'run' || t.mode === 'only');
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
  // The next test's backend starts while this test runs (its start is mostly the
  // interpreter loading libraries), so the next test does not wait for it. Every
  // test still gets a backend of its own with a fresh data directory.
  let nextBackend: Promise<Backend> | undefined;

  async function freshBackend(startNext = false) {
    backend = undefined;
    const starting = nextBackend ?? startBackend();
    nextBackend = undefined;
    backend = await starting;
    if (startNext) {
      nextBackend = startBackend();
      nextBackend.catch(() => undefined); // reported by the test that takes it
    }
    await prepare?.(backend);
  }

  beforeAll(async () => {
    browser = await launchBrowser();
    if (perFile) await freshBackend();
  });
  afterAll(async () => {
    await browser?.close();
    if (perFile) await backend?.stop();
    const unused = await nextBackend?.catch(() => undefined);
    await unused?.stop();
  });
  beforeEach(async ({ task }) => {
    context = undefined;
    if (!perFile) await freshBackend(laterTestRuns(task));
    errorToasts = new Map();
    expectedToasts = [];
    context = await browser!.newContext(CONTEXT_OPTIONS);
    context.setDefaultNavigationTimeout(60_000); // page loads on a loaded machine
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
