// Seeding bookings for the bookkeeping page tests, next to the shared backend helpers.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { BACKEND_DIR, type Backend, venvPython } from './support/backend';

const SEED_SCRIPT = fileURLToPath(new URL('./bookkeeping-seed.py', import.meta.url));

export interface SeedTransaction {
  account: number;
  days_ago: number;
  amount: number;
  counterparty?: string | null;
  purpose?: string;
  counterparty_iban?: string;
  /** Index of an own account whose IBAN becomes the counterparty IBAN (internal transfers). */
  counterparty_account?: number;
  end_to_end_id?: string;
  mandate_id?: string;
  fints_id?: string;
  category?: string;
  category_source?: string;
  reviewed?: boolean;
}

export interface SeedSpec {
  banks: { name: string; accounts: { label: string; scope?: 'business' | 'private'; holder_name?: string }[] }[];
  transactions: SeedTransaction[];
}

export interface Seeded {
  account_ids: number[];
  account_ibans: string[];
  transaction_ids: number[];
  categories: Record<string, number>;
}

export function seedBookings(backend: Backend, spec: SeedSpec): Seeded {
  const result = spawnSync(venvPython(), [SEED_SCRIPT], {
    cwd: BACKEND_DIR,
    env: { ...process.env, ZV_DATA_DIR: backend.dataDir, PYTHONPATH: BACKEND_DIR },
    input: JSON.stringify(spec),
    encoding: 'utf8'
  });
  if (result.status !== 0) throw new Error(`bookkeeping-seed.py fehlgeschlagen:\n${result.stderr}`);
  return JSON.parse(result.stdout) as Seeded;
}

/** Answers every native alert and confirm; `confirmAnswers` are used in order for confirms. */
export function recordDialogs(page: Page, confirmAnswers: boolean[] = []): { type: string; message: string }[] {
  const seen: { type: string; message: string }[] = [];
  page.on('dialog', async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message() });
    if (dialog.type() === 'confirm' && !(confirmAnswers.shift() ?? true)) await dialog.dismiss();
    else await dialog.accept();
  });
  return seen;
}

/** Closes every toast, so none covers the controls at the top of a screen. */
export async function dismissToasts(page: Page): Promise<void> {
  for (const button of await page.locator('.toasts button[aria-label="Schließen"]').all()) {
    await button.click().catch(() => {}); // a toast may time out meanwhile
  }
}

/**
 * Opens a dashboard screen by address. The frame sends its background sync on
 * every mount; its answer is awaited and any toast it raised is closed.
 */
export async function gotoScreen(page: Page, backend: Backend, path: string): Promise<void> {
  const autoSync = page
    .waitForResponse((r) => r.url().endsWith('/api/banks/auto-sync'), { timeout: 10_000 })
    .catch(() => null);
  await page.goto(`${backend.url}${path}`);
  const answer = await autoSync;
  if (answer && !answer.ok()) {
    // The client raises its toast only after reading the error body.
    await page.getByText('POST /banks/auto-sync fehlgeschlagen').waitFor({ timeout: 5_000 }).catch(() => {});
  }
  await dismissToasts(page);
}

/** A JSON call from inside the page, with its session cookie. */
export async function pageCall<T = unknown>(page: Page, method: string, path: string, body?: unknown): Promise<T> {
  return page.evaluate(
    async ({ method, path, body }) => {
      const response = await fetch(`/api${path}`, {
        method,
        credentials: 'include',
        headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body)
      });
      if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
      return response.status === 204 ? null : response.json();
    },
    { method, path, body }
  ) as Promise<T>;
}
