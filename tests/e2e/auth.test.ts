// First start, setup, login, logout and the session gate, in Chromium against the real backend.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { PIN, READONLY_PIN, configure, loginThroughPage, recordApiRequests } from './support/session';

const env = usePageTests();

describe('first start and setup', () => {
  it('leads to /setup, checks the PINs locally, then sets up, logs in and keeps the session', async () => {
    const page = await env.context.newPage();
    const requests = recordApiRequests(page);
    await page.goto(`${env.backend.url}/dashboard/banks`);
    await page.waitForURL(`${env.backend.url}/setup`);
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe('de');
    await expect.poll(() => page.title()).toBe('Erste Einrichtung – Zentavo');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('PIN');
    // the gate asks for the set-up state and the session at once; nothing else before the set-up
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /auth/status', 'GET /auth/me']);

    const pin = page.getByPlaceholder('PIN', { exact: true });
    const repeat = page.getByPlaceholder('PIN wiederholen');
    const submit = page.getByRole('button', { name: 'Einrichten' });
    const errorLine = page.getByRole('alert');

    // Both too short and different: only the length is reported.
    await pin.fill('123');
    await repeat.fill('999');
    await submit.click();
    await expect.poll(() => errorLine.textContent()).toBe('PIN zu kurz (min. 4)');
    // Both fields are marked and point at the message.
    expect(await pin.getAttribute('aria-invalid')).toBe('true');
    expect(await repeat.getAttribute('aria-describedby')).toBe(await errorLine.getAttribute('id'));
    await expectAccessible(page, 'Einrichtung mit Fehler');
    await pin.fill('12345');
    await repeat.fill('12346');
    // a weak PIN is named under the field, without blocking the setup
    expect(await page.locator('#setup-pin-hint').innerText()).toMatch(/^Diese PIN ist sehr verbreitet/);
    expect(await pin.getAttribute('aria-describedby')).toContain('setup-pin-hint');
    await submit.click();
    await expect.poll(() => errorLine.textContent()).toBe('PINs stimmen nicht überein');
    expect(requests).toHaveLength(2);

    await repeat.fill('12345');
    await submit.click();
    await page.waitForURL(`${env.backend.url}/dashboard`);
    expect(requests.slice(2, 4).map((r) => [r.method, r.path, r.body])).toEqual([
      ['POST', '/auth/setup', '{"pin":"12345"}'],
      ['POST', '/auth/login', '{"pin":"12345"}']
    ]);
    await page.getByRole('heading', { name: 'Übersicht' }).waitFor();
    expect(await page.title()).toBe('Übersicht – Zentavo');

    await page.reload();
    await page.getByRole('heading', { name: 'Übersicht' }).waitFor();
    expect(page.url()).toBe(`${env.backend.url}/dashboard`);

    const logoutSent = page.waitForRequest((r) => r.url().endsWith('/api/auth/logout'));
    await page.getByRole('button', { name: 'Abmelden' }).click();
    expect((await logoutSent).postData()).toBeNull();
    await page.waitForURL(`${env.backend.url}/login`);
    await page.goto(`${env.backend.url}/dashboard`);
    await page.waitForURL(`${env.backend.url}/login`);
  });
});

describe('login', () => {
  it('shows the backend message for a wrong PIN and empties the field', async () => {
    env.expectErrorToasts('POST /auth/login fehlgeschlagen PIN falsch');
    await configure(env.backend);
    const page = await env.context.newPage();
    await page.goto(`${env.backend.url}/setup`);
    await page.waitForURL(`${env.backend.url}/login`);

    const field = page.getByPlaceholder('PIN');
    const button = page.getByRole('button', { name: 'Anmelden' });
    expect(await button.isDisabled()).toBe(true);
    await field.fill('0000');
    expect(await button.isDisabled()).toBe(false);
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/auth/login'));
    await field.press('Enter');
    const detail = (await (await answer).json()).detail as string;
    expect(detail).toBeTruthy();

    await expect.poll(() => page.locator('form [role="alert"]').textContent()).toBe(detail);
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    expect(await page.title()).toBe('Anmelden – Zentavo');
    await expectAccessible(page, 'Anmelden mit Fehler');
    expect(await field.inputValue()).toBe('');
    expect(await button.isDisabled()).toBe(true);
    // The client's notification carries the same message.
    await page.getByText('POST /auth/login fehlgeschlagen').waitFor();
    expect(page.url()).toBe(`${env.backend.url}/login`);

    await field.fill(PIN);
    await button.click();
    await page.waitForURL(`${env.backend.url}/dashboard`);
  });

  it('opens the read-only mode with its banner and never starts the background sync', async () => {
    await configure(env.backend, { readonlyPin: READONLY_PIN });
    const page = await env.context.newPage();
    const requests = recordApiRequests(page);
    await page.goto(`${env.backend.url}/login`);
    await page.getByPlaceholder('PIN').fill(READONLY_PIN);
    await page.getByPlaceholder('PIN').press('Enter');
    await page.waitForURL(`${env.backend.url}/dashboard`);
    await page.getByText('Read-Only-Modus').waitFor();
    expect(await page.locator('.banner.readonly').textContent()).toContain(
      '— du siehst alles, kannst aber nichts ändern. Bank-Synchronisation, Überweisungen und Settings sind deaktiviert.'
    );
    // A reload mounts the frame again; still no background sync.
    await page.reload();
    await page.getByText('Read-Only-Modus').waitFor();
    await page.waitForLoadState('networkidle');
    const paths = requests.map((r) => `${r.method} ${r.path}`);
    expect(paths.filter((p) => p === 'GET /auth/me').length).toBeGreaterThanOrEqual(2);
    expect(paths).not.toContain('POST /banks/auto-sync');
  });

  it('sends a full user the background sync once the frame is mounted', async () => {
    await configure(env.backend);
    const autoSync = new Promise<string | null>((resolve) => {
      env.context.on('request', (r) => {
        if (r.url().endsWith('/api/banks/auto-sync')) resolve(r.postData());
      });
    });
    await loginThroughPage(env.context, env.backend);
    expect(await autoSync).toBeNull();
  });
});

// Records every fetch the page starts and how many are still open, and counts the
// answers the page has read, one task after reading each: whatever the page does in
// reaction to an answer (a notification, a further request) has happened by then.
const FETCH_LOG = `(() => {
  window.__zvFetched = [];
  window.__zvOpen = 0;
  window.__zvHandled = 0;
  const fetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    window.__zvFetched.push(String(input instanceof Request ? input.url : input));
    window.__zvOpen++;
    return fetch(input, init).finally(() => window.__zvOpen--).then((response) => {
      const json = response.json.bind(response);
      response.json = () => json().finally(() => setTimeout(() => window.__zvHandled++, 0));
      return response;
    });
  };
})();`;

type FetchLog = { __zvFetched: string[]; __zvOpen: number; __zvHandled: number };
const fetchLog = (page: Page) =>
  page.evaluate((): FetchLog => {
    const log = window as unknown as FetchLog;
    return { __zvFetched: log.__zvFetched, __zvOpen: log.__zvOpen, __zvHandled: log.__zvHandled };
  });

describe('logout while the frame is still loading', () => {
  it('starts no background sync and shows no error for answers that arrive after it', async () => {
    await configure(env.backend);
    const page = await loginThroughPage(env.context, env.backend);
    await page.addInitScript(FETCH_LOG);
    // The gate's session check passes; the frame's own check and the account lists are
    // held until the backend has ended the session, so they answer "Nicht angemeldet".
    const held: (() => void)[] = [];
    let meCalls = 0;
    await page.route(/\/api\/(auth\/me|accounts)$/, async (route) => {
      if (route.request().url().endsWith('/auth/me') && ++meCalls === 1) return route.continue();
      await new Promise<void>((release) => held.push(release));
      await route.continue();
    });
    await page.route('**/api/auth/logout', async (route) => {
      const loggedOut = await route.fetch();
      const handled = (await fetchLog(page)).__zvHandled + held.length;
      for (const release of held.splice(0)) release();
      // the page reads those answers while its logout is still on the way
      await page.waitForFunction((n) => (window as unknown as FetchLog).__zvHandled >= n, handled);
      await route.fulfill({ response: loggedOut });
    });

    await page.reload();
    await page.getByRole('heading', { name: 'Übersicht' }).waitFor();
    // every request of the screen has its answer except the held ones
    await expect.poll(async () => (await fetchLog(page)).__zvOpen - held.length).toBe(0);
    expect(held.length).toBeGreaterThanOrEqual(2);
    await page.getByRole('button', { name: 'Abmelden' }).click();
    await page.waitForURL(`${env.backend.url}/login`);

    const { __zvFetched: fetched } = await fetchLog(page);
    expect(fetched.filter((url) => url.endsWith('/api/auth/me'))).toHaveLength(2);
    expect(fetched.filter((url) => url.endsWith('/api/banks/auto-sync'))).toEqual([]);
    expect(await page.locator('.toast.error').count()).toBe(0);
  });
});

describe('routes', () => {
  it('redirects / to the dashboard and shows the error page for unknown paths', async () => {
    await configure(env.backend);
    const page = await loginThroughPage(env.context, env.backend);
    await page.goto(`${env.backend.url}/`);
    await page.waitForURL(`${env.backend.url}/dashboard`);
    await page.goto(`${env.backend.url}/nirgendwo`);
    await page.getByRole('heading', { level: 1, name: '404' }).waitFor();
    expect(await page.locator('main p').textContent()).toBe('Seite nicht gefunden');
    expect(await page.locator('nav').count()).toBe(0);
  });

  it('restores a parked session from session storage exactly once', async () => {
    await configure(env.backend);
    const page = await loginThroughPage(env.context, env.backend);
    const token = await page.evaluate(async () => {
      const r = await fetch('/api/auth/save-resume', { method: 'POST', credentials: 'include' });
      return (await r.json()).token as string;
    });
    await env.context.clearCookies();
    await page.evaluate((t) => sessionStorage.setItem('zv-resume-token', t), token);
    await page.goto(`${env.backend.url}/dashboard/banks`);
    await page.getByRole('heading', { name: 'Banken' }).waitFor();
    expect(page.url()).toBe(`${env.backend.url}/dashboard/banks`);
    expect(await page.evaluate(() => sessionStorage.getItem('zv-resume-token'))).toBeNull();
  });
});
