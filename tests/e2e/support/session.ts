// Setting up PINs and sessions straight through the API, for tests that start logged in.
import type { BrowserContext, Page } from 'playwright-core';
import type { Backend } from './backend';

export const PIN = '1234';
export const READONLY_PIN = '9876';

/** Sets the main PIN and, when asked, the read-only PIN (which needs a full session). */
export async function configure(backend: Backend, options: { readonlyPin?: string } = {}): Promise<void> {
  const setup = await backend.call('POST', '/auth/setup', { pin: PIN });
  if (!setup.ok) throw new Error(`setup: ${setup.status} ${await setup.text()}`);
  if (!options.readonlyPin) return;
  const login = await backend.call('POST', '/auth/login', { pin: PIN });
  const cookie = login.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
  const response = await fetch(`${backend.url}/api/auth/readonly/setup`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Cookie: cookie },
    body: JSON.stringify({ pin: options.readonlyPin })
  });
  if (!response.ok) throw new Error(`readonly setup: ${response.status} ${await response.text()}`);
}

/** Logs in through the page's own login form and waits for the dashboard. */
export async function loginThroughPage(context: BrowserContext, backend: Backend, pin = PIN): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${backend.url}/login`);
  await page.getByPlaceholder('PIN').fill(pin);
  await page.getByPlaceholder('PIN').press('Enter');
  await page.waitForURL(`${backend.url}/dashboard`);
  return page;
}

/** Every API request the page sends, as "METHOD /path", with its body. */
export function recordApiRequests(page: Page): { method: string; path: string; body: string | null }[] {
  const seen: { method: string; path: string; body: string | null }[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/')) {
      seen.push({ method: request.method(), path: url.pathname.slice(4) + url.search, body: request.postData() });
    }
  });
  return seen;
}
