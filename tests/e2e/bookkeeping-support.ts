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
