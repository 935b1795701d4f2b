// Seeding bookings for the bookkeeping page tests, next to the shared backend helpers.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Frame, Page } from 'playwright-core';
import { type Backend, freePort, runSeedScript, venvPython } from './support/backend';

const SEED_SCRIPT = fileURLToPath(new URL('./support/seed_bookings.py', import.meta.url));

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
  banks: {
    name: string;
    accounts: { label: string; scope?: 'business' | 'private'; holder_name?: string; balance?: number | string; iban?: string }[];
  }[];
  transactions: SeedTransaction[];
}

export interface Seeded {
  account_ids: number[];
  account_ibans: string[];
  transaction_ids: number[];
  categories: Record<string, number>;
}

export function seedBookings(backend: Backend, spec: SeedSpec): Seeded {
  return runSeedScript(SEED_SCRIPT, backend.dataDir, spec) as Seeded;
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

/**
 * Opens a dashboard screen by address. The frame sends its background sync on
 * every mount; its answer is awaited, so the screen's own requests come after it.
 * Only an answer to the new document counts: the page shown before may still be
 * waiting for its own background sync when the navigation starts, and that answer
 * must not end the wait before the new screen has loaded.
 */
export async function gotoScreen(page: Page, backend: Backend, path: string): Promise<void> {
  let committed = false;
  const onNavigated = (frame: Frame) => {
    if (frame === page.mainFrame()) committed = true;
  };
  page.on('framenavigated', onNavigated);
  try {
    // a generous bound: it only decides when a hang is called a hang on a loaded machine
    const autoSync = page.waitForResponse((r) => committed && r.url().endsWith('/api/banks/auto-sync'),
      { timeout: 60_000 });
    autoSync.catch(() => undefined); // awaited below; a failed navigation must not leave it unhandled
    await page.goto(`${backend.url}${path}`);
    const answer = await autoSync;
    if (!answer.ok()) throw new Error(`POST /banks/auto-sync: ${answer.status()} ${await answer.text()}`);
  } finally {
    page.off('framenavigated', onNavigated);
  }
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

const CALDAV_SCRIPT = fileURLToPath(new URL('./bookkeeping-caldav.py', import.meta.url));

export interface CaldavServer {
  url: string;
  user: string;
  password: string;
  makeCalendar(name: string): void;
  events(name: string): { summary: string; description: string; start: string; end: string | null; rrule: string | null; alarm_minutes: number | null }[];
  stop(): Promise<void>;
}

function caldavTool(...args: string[]): string {
  const result = spawnSync(venvPython(), [CALDAV_SCRIPT, ...args], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`bookkeeping-caldav.py ${args[0]} fehlgeschlagen:\n${result.stderr}`);
  return result.stdout;
}

/** A real CalDAV server (Radicale) on a free loopback port with one user. */
export async function startCaldav(): Promise<CaldavServer> {
  const folder = mkdtempSync(join(tmpdir(), 'zv-caldav-'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  const user = 'anna';
  const password = 'kalender-test';
  const child = spawn(venvPython(), [CALDAV_SCRIPT, 'serve', folder, String(port), user, password], { stdio: 'ignore' });
  const deadline = Date.now() + 15_000;
  for (;;) {
    try {
      await fetch(url);
      break;
    } catch {
      if (Date.now() > deadline || child.exitCode !== null) {
        child.kill('SIGKILL');
        throw new Error('Radicale startet nicht');
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return {
    url,
    user,
    password,
    makeCalendar: (name) => void caldavTool('make', url, user, password, name),
    events: (name) => JSON.parse(caldavTool('events', url, user, password, name)),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(folder, { recursive: true, force: true });
    }
  };
}

/**
 * The day `days` from the bank's today as the date fields take it (TT.MM.JJJJ). The bank and
 * the service count days by German time, whatever this machine's zone: from 23:00 UTC on,
 * tomorrow by UTC is already today in Berlin.
 */
export function germanDay(days: number): string {
  const berlin = new Intl.DateTimeFormat('en-US', { timeZone: 'Europe/Berlin', year: 'numeric', month: 'numeric', day: 'numeric' });
  const parts = Object.fromEntries(berlin.formatToParts(new Date()).map((p) => [p.type, Number(p.value)]));
  const d = new Date(Date.UTC(parts.year, parts.month - 1, parts.day + days));
  return [d.getUTCDate(), d.getUTCMonth() + 1].map((n) => String(n).padStart(2, '0')).join('.') + `.${d.getUTCFullYear()}`;
}
