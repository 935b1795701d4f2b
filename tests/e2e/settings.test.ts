// The settings screen in Chromium against the real backend: its facts in a plain
// browser, and every form's success and error path.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Backend } from './support/backend';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { PIN, configure, loginThroughPage, recordApiRequests } from './support/session';
import { pageCall, recordDialogs, seedBookings } from './bookkeeping-support';

const env = usePageTests(async (backend) => {
  await configure(backend);
});

/** Logs in and opens the settings through the navigation, as a user does; waits for the last load. */
async function openSettings(): Promise<Page> {
  const page = await loginThroughPage(env.context, env.backend);
  const loaded = page.waitForResponse((r) => r.url().endsWith('/api/app-info'));
  await page.getByRole('link', { name: /Einstellungen/ }).click();
  await page.waitForURL(`${env.backend.url}/dashboard/settings`);
  await loaded;
  return page;
}

/** Lines the page wrote to the console as errors. */
function consoleErrors(page: Page): string[] {
  const lines: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') lines.push(message.text());
  });
  return lines;
}

const toastTitles = (page: Page) => page.locator('.toasts').innerText();

function seedLargeStock(backend: Backend) {
  // 2 500 bookings, 21 of them still to be reviewed.
  seedBookings(backend, {
    banks: [
      { name: 'Volksbank', accounts: [{ label: 'Giro' }] },
      { name: 'Sparkasse', accounts: [{ label: 'Tagesgeld' }] }
    ],
    transactions: Array.from({ length: 2500 }, (_, i) => ({
      account: i % 2,
      days_ago: i % 300,
      amount: i % 3 === 0 ? 12.5 : -7.25,
      purpose: `Buchung ${i}`,
      reviewed: i >= 21
    }))
  });
}

describe('settings in a plain browser', () => {
  it('shows the facts, no update entry, and the counts of the stock', async () => {
    seedLargeStock(env.backend);
    const page = await openSettings();
    await expect.poll(() => page.getByTestId('booking-count').innerText()).toBe('2.500');
    expect(await page.getByTestId('version').innerText()).toBe('dev');
    expect(await page.getByTestId('mode').innerText()).toBe('Browser');
    // the folder this backend really uses, not a fixed default
    expect(await page.getByTestId('data-dir').innerText()).toBe(env.backend.dataDir);
    expect(await page.getByTestId('database').innerText()).toBe(`SQLite-Datei ${env.backend.dataDir}/zentavo.db`);
    expect(await page.getByRole('button', { name: /Auf Updates prüfen/ }).count()).toBe(0);
    expect(await page.getByText('dev (Browser)').count()).toBe(1);
    expect(await page.getByTestId('bank-count').innerText()).toBe('2');
    const unreviewed = page.getByTestId('unreviewed-count');
    expect(await unreviewed.innerText()).toBe('21');
    expect(await unreviewed.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(248, 113, 113)');
    expect(await page.title()).toBe('Einstellungen – Zentavo');
  });

  it('an empty stock shows the defaults: threshold 30, nothing to review in accent', async () => {
    const page = await openSettings();
    await expect.poll(() => page.getByLabel('App-PIN-Schwelle in Euro').inputValue()).toBe('30');
    const unreviewed = page.getByTestId('unreviewed-count');
    expect(await unreviewed.innerText()).toBe('0');
    expect(await unreviewed.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(74, 222, 128)');
    await expectAccessible(page, 'Einstellungen');
  });
});

describe('settings forms', () => {
  it('saves the holder name on leaving the field and the threshold on Speichern; failures go to the console', async () => {
    env.expectErrorToasts('Die PIN-Schwelle muss eine Zahl sein', 'PUT /auth/profile fehlgeschlagen Nicht angemeldet');
    const page = await openSettings();
    const errors = consoleErrors(page);
    const holder = page.getByLabel('Name des Kontoinhabers');
    await holder.fill('  Jana Beispiel ');
    await holder.blur();
    await page.getByText('✓ Gespeichert').waitFor();

    const threshold = page.getByLabel('App-PIN-Schwelle in Euro');
    await threshold.fill('45');
    await page.getByRole('button', { name: 'Speichern', exact: true }).first().click();
    await page.getByTestId('threshold-saved').waitFor();
    expect(await pageCall(page, 'GET', '/auth/profile')).toEqual({ holder_name: 'Jana Beispiel', transfer_pin_threshold: 45 });

    // An empty threshold goes out as null and is refused; the stored value stays.
    await threshold.fill('');
    const refused = page.waitForResponse((r) => r.url().endsWith('/api/auth/profile') && r.request().method() === 'PUT');
    await page.getByRole('button', { name: 'Speichern', exact: true }).first().click();
    expect((await refused).status()).toBe(422);
    expect((await refused).request().postDataJSON()).toEqual({ holder_name: 'Jana Beispiel', transfer_pin_threshold: null });
    await expect.poll(() => errors.some((line) => line.startsWith('PIN-Schwelle speichern fehlgeschlagen:'))).toBe(true);
    expect(await toastTitles(page)).toContain('PUT /auth/profile fehlgeschlagen');

    // Without a session the name cannot be saved either.
    await env.context.clearCookies();
    await holder.fill('Jana B.');
    await holder.blur();
    await expect.poll(() => errors.some((line) => line.startsWith('Kontoinhaber speichern fehlgeschlagen:'))).toBe(true);

    await loginThroughPage(env.context, env.backend);
    await page.goto(`${env.backend.url}/dashboard/settings`);
    await expect.poll(() => page.getByLabel('App-PIN-Schwelle in Euro').inputValue()).toBe('45');
    expect(await holder.inputValue()).toBe('Jana Beispiel');
  });

  it('keeps the profile fields closed until the stored profile is in them, so no save can blank it', async () => {
    const page = await loginThroughPage(env.context, env.backend);
    await pageCall(page, 'PUT', '/auth/profile', { holder_name: 'Jana Beispiel' });
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route('**/api/auth/profile', async (route) => {
      if (route.request().method() === 'GET') await held;
      await route.continue();
    });
    const requests = recordApiRequests(page);
    await page.getByRole('link', { name: /Einstellungen/ }).click();
    const holder = page.getByLabel('Name des Kontoinhabers');
    await holder.waitFor();
    expect(await holder.isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Speichern', exact: true }).first().isDisabled()).toBe(true);
    release();
    await expect.poll(() => holder.inputValue()).toBe('Jana Beispiel');
    expect(await holder.isDisabled()).toBe(false);
    expect(requests.filter((r) => r.method === 'PUT')).toEqual([]);
  });

  it('checks a PIN change before sending, shows the backend refusal, and on success logs out', async () => {
    env.expectErrorToasts('POST /auth/change-pin fehlgeschlagen Aktuelle PIN falsch');
    const page = await openSettings();
    const requests = recordApiRequests(page);
    const dialogs = recordDialogs(page);
    const fill = async (current: string, next: string, repeat: string) => {
      await page.getByLabel('Aktuelle PIN').fill(current);
      await page.getByLabel('Neue PIN', { exact: true }).fill(next);
      await page.getByLabel('Neue PIN wiederholen').fill(repeat);
      await page.getByRole('button', { name: 'PIN ändern' }).click();
    };
    const errorLine = page.locator('#pin-change-error');

    await fill(PIN, 'abc', 'xyz');
    expect(await errorLine.innerText()).toBe('Neue PIN muss mindestens 4 Zeichen haben');
    await fill(PIN, '5678', '5679');
    expect(await errorLine.innerText()).toBe('Neue PINs stimmen nicht überein');
    // a weak new PIN is named while it is typed, and allowed
    const hint = page.locator('#new-pin-hint');
    expect(await hint.innerText()).toMatch(/^Diese PIN ist sehr verbreitet/);
    await page.getByLabel('Neue PIN', { exact: true }).fill('k7#Qm2x9');
    await hint.waitFor({ state: 'detached' });
    await fill(PIN, PIN, PIN);
    expect(await errorLine.innerText()).toBe('Neue PIN ist identisch zur alten');
    expect(await page.getByLabel('Neue PIN', { exact: true }).getAttribute('aria-invalid')).toBe('true');
    expect(requests.filter((r) => r.path === '/auth/change-pin')).toEqual([]);

    await fill('0000', '5678', '5678');
    await expect.poll(() => errorLine.innerText()).toMatch(/^Aktuelle PIN falsch/);
    expect(await page.getByLabel('Aktuelle PIN').inputValue()).toBe('0000');

    await fill(PIN, '5678', '5678');
    await page.waitForURL(`${env.backend.url}/login`);
    expect(dialogs).toEqual([
      {
        type: 'alert',
        message: 'PIN geändert. 0 Bank-Zugange umverschlüsselt.\n\nDu wirst jetzt abgemeldet — bitte mit der neuen PIN neu anmelden.'
      }
    ]);
    expect(requests.filter((r) => r.path === '/auth/logout')).toEqual([]);
    expect((await env.backend.call('POST', '/auth/login', { pin: '5678' })).status).toBe(200);
  });

  it('sets up and removes the read-only PIN, with checks and the backend refusal in the error line', async () => {
    env.expectErrorToasts('Die Read-Only-PIN muss sich von der App-PIN unterscheiden');
    const page = await openSettings();
    const submit = page.getByRole('button', { name: 'Read-Only-PIN anlegen' });
    const fill = async (pin: string, repeat: string) => {
      await page.getByLabel('Read-Only-PIN (mindestens 4 Zeichen)').fill(pin);
      await page.getByLabel('Read-Only-PIN wiederholen').fill(repeat);
      await submit.click();
    };
    const errorLine = page.locator('#readonly-error');
    await fill('987', '987');
    expect(await errorLine.innerText()).toBe('PIN muss mindestens 4 Zeichen haben');
    await fill('9876', '9875');
    expect(await errorLine.innerText()).toBe('PINs stimmen nicht überein');
    await fill(PIN, PIN);
    await expect.poll(() => errorLine.innerText()).toBe('Die Read-Only-PIN muss sich von der App-PIN unterscheiden');
    expect(await page.getByLabel('Read-Only-PIN wiederholen').inputValue()).toBe(PIN);

    await fill('9876', '9876');
    await page.getByTestId('readonly-active').waitFor();
    expect(await page.getByTestId('readonly-active').innerText()).toBe(
      '✓ aktiv — Login mit der zweiten PIN startet automatisch im Read-Only-Modus.'
    );
    expect(await pageCall(page, 'GET', '/auth/readonly/status')).toEqual({ configured: true });

    await page.getByRole('button', { name: 'Read-Only-PIN entfernen' }).click();
    await submit.waitFor();
    expect(await page.getByLabel('Read-Only-PIN (mindestens 4 Zeichen)').inputValue()).toBe('');
    expect(await pageCall(page, 'GET', '/auth/readonly/status')).toEqual({ configured: false });
  });

  it('keeps the DATEV consultant and client number and the financial account of each bank account', async () => {
    seedBookings(env.backend, { banks: [{ name: 'Hausbank', accounts: [{ label: 'Giro' }] }], transactions: [] });
    const page = await openSettings();
    const card = page.getByRole('region', { name: 'DATEV-Export' });
    await expect.poll(() => card.getByLabel('Beraternummer').inputValue()).toBe('1001');
    expect(await card.getByLabel('Mandantennummer').inputValue()).toBe('1');

    // checked before sending: a consultant number has 4 to 7 digits
    const requests = recordApiRequests(page);
    await card.getByLabel('Beraternummer').fill('99');
    await card.getByRole('button', { name: 'Speichern' }).click();
    await card.getByText('Die Beraternummer hat 4 bis 7 Ziffern (1001 bis 9999999).').waitFor();
    expect(requests).toEqual([]);
    await card.getByLabel('Beraternummer').fill('4711001');
    await card.getByLabel('Mandantennummer').fill('12345');
    await card.getByRole('button', { name: 'Speichern' }).click();
    await card.getByText('✓ Gespeichert').waitFor();
    expect(await pageCall(page, 'GET', '/export/datev/settings')).toEqual({ consultant_number: 4711001, client_number: 12345 });

    const giro = card.getByLabel('Finanzkonto für Giro');
    expect(await giro.inputValue()).toBe('1200');
    await giro.fill('12');
    await giro.press('Tab');
    await card.getByText('Finanzkonto: bitte 4 bis 8 Ziffern eingeben, z. B. 1200.').waitFor();
    await giro.fill('1210');
    await giro.press('Tab');
    await card.getByLabel('gespeichert').waitFor();
    const [account] = await pageCall<{ datev_account: string }[]>(page, 'GET', '/accounts');
    expect(account.datev_account).toBe('1210');
  });

  it('saves the CalDAV server, keeps the stored password when the field stays empty, and shows refusals', async () => {
    env.expectErrorToasts('PUT /auth/caldav fehlgeschlagen');
    const page = await openSettings();
    const requests = recordApiRequests(page);
    const url = page.getByLabel(/Server-URL/);
    const save = page.getByRole('button', { name: 'Speichern', exact: true }).last();

    await url.fill('https://kalender.example.org/dav/jana/');
    await page.getByLabel('Benutzer').fill(' jana ');
    await page.getByLabel(/^Passwort/).fill(' geheim ');
    await save.click();
    await page.getByText('✓ gespeichert').waitFor();
    await page.getByText('(gespeichert — leer lassen für unverändert)').waitFor();
    expect(await page.getByLabel(/^Passwort/).inputValue()).toBe('');
    expect(await page.getByLabel(/^Passwort/).getAttribute('placeholder')).toBe('•••••');

    await page.getByLabel('Benutzer').fill('jana.b');
    await save.click();
    await expect.poll(() => requests.filter((r) => r.path === '/auth/caldav' && r.method === 'PUT').length).toBe(2);
    const bodies = requests.filter((r) => r.path === '/auth/caldav' && r.method === 'PUT').map((r) => JSON.parse(r.body!));
    expect(bodies).toEqual([
      { url: 'https://kalender.example.org/dav/jana/', user: 'jana', password: ' geheim ' },
      { url: 'https://kalender.example.org/dav/jana/', user: 'jana.b' }
    ]);
    await expect.poll(() => pageCall(page, 'GET', '/auth/caldav')).toEqual({
      url: 'https://kalender.example.org/dav/jana/',
      user: 'jana.b',
      has_password: true
    });

    await url.fill('https://jana:geheim@kalender.example.org/');
    await save.click();
    const errorLine = page.locator('#caldav-error');
    await expect.poll(() => errorLine.innerText()).toContain('Server-URL darf keine Zugangsdaten enthalten');
    expect(await url.inputValue()).toBe('https://jana:geheim@kalender.example.org/');
    expect(await url.getAttribute('aria-invalid')).toBe('true');
  });

  it('resets the column widths, and logs out', async () => {
    const page = await openSettings();
    await page.evaluate(() => {
      localStorage.setItem('zv-nav-width', '250');
      localStorage.setItem('zv-accounts-width', '400');
    });
    await page.reload();
    const widths = () =>
      page.evaluate(() => ['nav.nav', 'aside.accounts'].map((s) => document.querySelector(s)?.getBoundingClientRect().width));
    await expect.poll(widths).toEqual([250, 400]);
    await page.getByRole('button', { name: 'Spalten-Breiten zurücksetzen' }).click();
    await expect.poll(widths).toEqual([176, 288]);
    expect(await page.evaluate(() => [localStorage.getItem('zv-nav-width'), localStorage.getItem('zv-accounts-width')])).toEqual([
      null,
      null
    ]);

    await page.locator('main').getByRole('button', { name: 'Abmelden' }).click();
    await page.waitForURL(`${env.backend.url}/login`);
    expect(await page.evaluate(async () => (await fetch('/api/auth/me', { credentials: 'include' })).status)).toBe(401);
  });
});
