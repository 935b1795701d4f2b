// The transactions screen over 12 000 bookings in Chromium against the real backend: only the
// rows in view are in the page, totals cover the whole filter, and the keyboard reviews rows.
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { gotoScreen } from './bookkeeping-support';
import { expectAccessible } from './support/axe';
import { runSeedScript } from './support/backend';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, recordApiRequests } from './support/session';

const SEED_MANY = fileURLToPath(new URL('./support/seed_many_bookings.py', import.meta.url));

interface ManySeeded {
  account_ids: number[];
  count: number;
  income: number;
  expense: number;
  transfers: number;
  received: number;
}

let seeded: ManySeeded;

const env = usePageTests(
  async (backend) => {
    await configure(backend);
    seeded = runSeedScript(SEED_MANY, backend.dataDir, { count: 12_000, days: 720, transfer_every: 50 }) as ManySeeded;
  },
  { backendPerFile: true }
);

const euro = (n: number) => new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(n);
const whole = (n: number) => n.toLocaleString('de-DE');

async function openTransactions(query = ''): Promise<Page> {
  const page = await loginThroughPage(env.context, env.backend);
  await gotoScreen(page, env.backend, `/dashboard/transactions${query}`);
  await page.getByRole('heading', { name: 'Buchungen', level: 1 }).waitFor();
  await waitForList(page);
  return page;
}

async function waitForList(page: Page): Promise<void> {
  await page.waitForFunction(() => !document.querySelector('main')?.textContent?.includes('Lade…'));
}

async function summaryValue(page: Page, label: string): Promise<string> {
  const box = page.locator('.summary > div').filter({ has: page.locator('.label', { hasText: new RegExp(`^${label}$`) }) });
  return (await box.locator('.value').textContent())!.trim();
}

const rowNames = (page: Page) => page.locator('.vlist [role="listitem"] .name').allTextContents();

describe('12 000 bookings', () => {
  it('honest totals, the totals line, "Weitere laden", instant filters and a small page', async () => {
    const page = await openTransactions('?filter=all');
    const requests = recordApiRequests(page);
    // The first screen of rows shows before the rest of the 2 000 is asked for; the rest is held here
    // until the test has seen the first screen.
    let releaseRest!: () => void;
    const restHeld = new Promise<void>((resolve) => (releaseRest = resolve));
    let restAsked!: () => void;
    const restRequested = new Promise<void>((resolve) => (restAsked = resolve));
    await page.route(/\/api\/transactions\?limit=1950&before=/, async (route) => {
      restAsked();
      await restHeld;
      await route.continue();
    });
    await page.getByLabel('Zeitraum').selectOption({ label: 'Alle' });
    await restRequested;
    expect(await page.locator('.vlist .row').count()).toBeGreaterThan(5);
    expect(await page.getByText(/^Angezeigt:/).count()).toBe(0); // not "the newest 50" while the rest is coming
    releaseRest();
    await expect.poll(() => summaryValue(page, 'Buchungen')).toBe(whole(seeded.count));
    // the loads of period "Alle" (the 90 days' load may still have been under way when recording began)
    const loads = requests.filter((r) => r.path.startsWith('/transactions?limit=')).map((r) => r.path);
    expect(loads[0]).toBe('/transactions?limit=50');
    expect(loads[1]).toMatch(/^\/transactions\?limit=1950&before=\d{4}-\d{2}-\d{2}%2C\d+$/);

    expect(await summaryValue(page, 'Einnahmen')).toBe(euro(seeded.income));
    expect(await summaryValue(page, 'Ausgaben')).toBe(euro(seeded.expense));
    const transfers = page.locator('.summary > div').filter({ has: page.locator('.label', { hasText: 'Umbuchungen' }) });
    expect(await transfers.locator('.sub').textContent()).toBe(`${whole(seeded.transfers)} Buchungen`);
    expect(await transfers.locator('.value').textContent()).toBe(euro(0)); // both sides of each pair
    await page.getByText(`Angezeigt: die neuesten 2.000 von ${whole(seeded.count)} Buchungen`).waitFor();

    // Only the rows in view are in the page, with their month above them.
    const inPage = await page.locator('.vlist [role="listitem"]').count();
    expect(inPage).toBeGreaterThan(5);
    expect(inPage).toBeLessThan(60);
    expect(await page.evaluate(() => document.querySelectorAll('*').length)).toBeLessThan(3000);
    await expectAccessible(page, 'Buchungen, Alle');

    // Scrolled far down: the month in view is pinned under the toolbar, which stays in place.
    await page.locator('main').evaluate((main) => (main.scrollTop = 60_000));
    await expect.poll(() => page.locator('.month.pinned').count()).toBe(1);
    const toolbar = await page.locator('.toolbar').boundingBox();
    expect(toolbar!.y).toBeLessThan(100);
    const pinned = (await page.locator('.month.pinned .month-label').textContent())!;
    const firstRowDate = (await page.locator('.vlist .row .date').first().textContent())!;
    expect(pinned).toMatch(/^\S+ \d{4} · \d+$/);
    expect(await page.locator('.vlist [role="listitem"]').count()).toBeLessThan(60);
    expect(firstRowDate).toMatch(/^\d{2}\.\d{2}\.\d{4}$/);

    // The next 2 000, behind the last row loaded.
    const before = requests.length;
    await page.getByRole('button', { name: 'Weitere laden' }).click();
    await page.getByText(`Angezeigt: die neuesten 4.000 von ${whole(seeded.count)} Buchungen`).waitFor();
    const more = requests.slice(before).find((r) => r.path.startsWith('/transactions?'))!;
    expect(more.path).toMatch(/^\/transactions\?limit=2000&before=\d{4}-\d{2}-\d{2}%2C\d+$/);

    // Direction works on the loaded rows at once; only the totals are asked for again.
    const beforeFilter = requests.length;
    await page.getByLabel('Richtung').selectOption({ label: 'Nur Eingang' });
    await expect.poll(() => summaryValue(page, 'Buchungen')).toBe(whole(seeded.received));
    const asked = requests.slice(beforeFilter).map((r) => r.path);
    expect(asked).toEqual(['/transactions/stats?direction=in']);
    const shownAmounts = await page.locator('.vlist .row .amount').allTextContents();
    expect(shownAmounts.every((a) => !a.startsWith('-'))).toBe(true);
    await page.getByText(/^Angezeigt: die neuesten [\d.]+ von [\d.]+ Buchungen$/).waitFor();
  });

  it('reviews three rows in a row by keyboard; arrow keys never assign', async () => {
    const page = await openTransactions();
    const requests = recordApiRequests(page);
    const names = await rowNames(page);
    const firstControl = page.locator('[data-choice-row="0"]');
    await firstControl.focus();
    expect(await firstControl.getAttribute('aria-label')).toMatch(/^Kategorie für .+ -?[\d.]+,\d{2}\s€: — wählen —$/);

    // Down and up again: the focus moves, nothing is saved.
    await page.keyboard.press('ArrowDown');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-choice-row'))).toBe('1');
    await page.keyboard.press('ArrowUp');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-choice-row'))).toBe('0');
    expect(requests.filter((r) => r.method === 'PATCH')).toEqual([]);

    for (let n = 0; n < 3; n++) {
      await page.keyboard.press('Enter');
      const search = page.getByRole('combobox', { name: /^Kategorie für / });
      await search.waitFor();
      expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('combobox');
      await page.keyboard.press('ArrowDown'); // inside the open choice: moves through it, assigns nothing
      await page.keyboard.type('umbuch');
      const offered = page.getByRole('listbox', { name: 'Kategorien' }).getByRole('option');
      expect((await offered.allTextContents()).map((t) => t.trim())).toEqual(['Umbuchung']);
      const patched = page.waitForResponse((r) => r.request().method() === 'PATCH');
      await page.keyboard.press('Enter');
      expect((await patched).request().postDataJSON()).toMatchObject({ reviewed: true });
      // The row left "Zu kontieren"; the next one, now in its place, has the focus.
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-choice-row'))).toBe('0');
    }
    expect(requests.filter((r) => r.method === 'PATCH').length).toBe(3);
    await expect.poll(() => rowNames(page).then((now) => now[0])).toBe(names[3]);

    // Escape in the choice closes it without a change and gives the focus back.
    await page.keyboard.press('Enter');
    const search = page.getByRole('combobox', { name: /^Kategorie für / });
    await search.waitFor();
    await page.keyboard.press('Escape');
    await search.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-choice-row'))).toBe('0');
    expect(requests.filter((r) => r.method === 'PATCH').length).toBe(3);
  });

  it('holds the focus in the detail dialog and gives it back to the row', async () => {
    const page = await openTransactions();
    const opener = page.locator('.vlist .row .open').nth(1);
    await opener.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: /^Buchung #\d+$/ });
    await dialog.getByRole('button', { name: 'Schließen', exact: true }).waitFor();
    await expectAccessible(page, 'Buchungen, Detaildialog');

    // Twenty Tab presses either way never leave the dialog; the page behind is inert.
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let n = 0; n < 20; n++) {
        await page.keyboard.press(key);
        expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
      }
    }
    expect(await page.locator('.toolbar').evaluate((t) => t.closest('[inert]') !== null)).toBe(true);

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await opener.evaluate((b) => b === document.activeElement)).toBe(true);
    expect(await page.locator('.toolbar').evaluate((t) => t.closest('[inert]') === null)).toBe(true);
  });
});
