// A read-only session (the second PIN) sees every write control disabled, with the reason as tooltip.
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { seedBookings } from './bookkeeping-support';
import { usePageTests } from './support/page-tests';
import { READONLY_PIN, configure, loginThroughPage } from './support/session';

const REASON = 'Nur-Lese-Zugriff: Mit der Read-Only-PIN lässt sich nichts ändern.';

const env = usePageTests(async (backend) => {
  await configure(backend, { readonlyPin: READONLY_PIN });
  seedBookings(backend, {
    banks: [{ name: 'Hausbank', accounts: [{ label: 'Giro' }] }],
    transactions: [{ account: 0, days_ago: 3, amount: -15, counterparty: 'Kiosk', purpose: 'Zeitung' }]
  });
});

async function expectLocked(control: Locator): Promise<void> {
  await control.waitFor();
  // the frame learns the role from GET /auth/me shortly after a page load
  await expect.poll(() => control.isDisabled()).toBe(true);
  await expect.poll(() => control.getAttribute('title')).toContain(REASON);
}

describe('read-only session', () => {
  // a read-only frame starts no background sync, so a screen is ready once its heading shows
  async function open(page: Page, path: string, heading: string | RegExp): Promise<void> {
    await page.goto(`${env.backend.url}${path}`);
    await page.getByRole('heading', { level: 1, name: heading }).waitFor();
  }

  it('finds the write controls of every screen disabled and says why', async () => {
    const page = await loginThroughPage(env.context, env.backend, READONLY_PIN);
    await page.getByText('Read-Only-Modus').waitFor();

    // overview and frame
    await expectLocked(page.getByLabel(/^Kategorie für Kiosk/));
    const accounts = page.getByRole('complementary', { name: 'Konten' });
    await expectLocked(accounts.getByRole('button', { name: /Alle Buchungen abrufen/ }));
    await expectLocked(accounts.getByRole('button', { name: 'Giro in Gesamt einbeziehen' }));

    await open(page, '/dashboard/banks', 'Banken');
    await expectLocked(page.getByRole('button', { name: '+ Neuer Zugang' }));
    const card = page.getByTestId('bank-card');
    for (const name of ['Abrufen', '✎ Bearbeiten', '📥 CAMT-Import', 'Löschen']) {
      await expectLocked(card.getByRole('button', { name }));
    }

    await open(page, '/dashboard/categories', 'Kategorien');
    await expectLocked(page.getByRole('button', { name: '+ Neue Kategorie' }));

    await open(page, '/dashboard/rules', /Regeln/);
    await expectLocked(page.getByRole('button', { name: '+ Neue Regel' }));

    await open(page, '/dashboard/transactions?filter=all', /Buchungen/);
    await expectLocked(page.getByRole('button', { name: /^Kategorie für Kiosk/ }));

    await open(page, '/dashboard/standing-orders', /Daueraufträge/);
    await expectLocked(page.getByRole('button', { name: '+ Neuer Dauerauftrag' }));

    await open(page, '/dashboard/settings', 'Einstellungen');
    await expectLocked(page.getByRole('region', { name: 'DATEV-Export' }).getByLabel('Beraternummer'));
    await expectLocked(page.getByRole('button', { name: 'PIN ändern' }));
    await expectLocked(page.getByRole('button', { name: '⬇ Sicherung herunterladen' }));
    await expectLocked(page.getByRole('form', { name: 'Automatische Sicherung' }).getByRole('button', { name: 'Speichern' }));
    await expectLocked(page.getByLabel('Institutsliste (CSV)'));

    // reading still works: no request was refused, so no error notification appeared
    expect(await page.locator('.toast.error').count()).toBe(0);
  });

  it('shows the write controls locked from the first paint of a page load', async () => {
    const page = await loginThroughPage(env.context, env.backend, READONLY_PIN);
    await page.getByText('Read-Only-Modus').waitFor();

    // hold the frame's own role check: what shows meanwhile is what the user sees first
    let checks = 0;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route('**/api/auth/me', async (route) => {
      checks += 1;
      if (checks === 2) await held; // the first is the session gate's, before the screen renders
      await route.continue();
    });
    await page.goto(`${env.backend.url}/dashboard/settings`);
    const button = page.getByRole('button', { name: 'PIN ändern' });
    await button.waitFor();
    expect(await button.isDisabled()).toBe(true);
    expect(await button.getAttribute('title')).toContain(REASON);

    expect(await page.getByText('Read-Only-Modus', { exact: true }).isVisible()).toBe(true);

    const answered = page.waitForResponse((response) => response.url().endsWith('/api/auth/me'));
    release();
    await answered;
  });
});
