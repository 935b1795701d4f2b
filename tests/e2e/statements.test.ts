// The statement archive: the test bank's electronic statements arrive through a sync and show by
// account and year; a PDF opens in the viewer and downloads.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { expectAccessible } from './support/axe';
import { type FintsTestBank, startFintsBank, TESTBANK } from './support/fints-bank';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage } from './support/session';
import { pageCall } from './bookkeeping-support';

// The backend refuses FinTS without a product registration; any value serves for the test bank.
process.env.ZV_FINTS_PRODUCT_ID ??= 'ZVTEST';

let testbank: FintsTestBank;

beforeAll(async () => {
  testbank = await startFintsBank({ bookings: 20, eStatements: true });
});
afterAll(async () => {
  await testbank?.stop();
});

const env = usePageTests(async (backend) => {
  await configure(backend);
});

/** The test bank's statements: the last three full months, numbered by month. */
function offeredMonths(now: Date): { year: number; month: number }[] {
  return [1, 2, 3].map((back) => {
    const d = new Date(now.getFullYear(), now.getMonth() - back, 1);
    return { year: d.getFullYear(), month: d.getMonth() + 1 };
  });
}

async function syncThroughBanksScreen(page: Page): Promise<void> {
  await pageCall(page, 'POST', '/banks', {
    name: 'Testbank', kind: 'fints', blz: TESTBANK.blz, fints_url: testbank.url, login: TESTBANK.login,
    password: TESTBANK.pin, tan_method: '942', connector_kind: 'python'
  });
  await page.getByRole('link', { name: /Banken/ }).click();
  await page.getByTestId('bank-card').getByRole('button', { name: 'Abrufen' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('🔐 Freigabe / TAN erforderlich').waitFor();
  await dialog.getByLabel('TAN', { exact: true }).fill(TESTBANK.tan);
  await dialog.getByRole('button', { name: 'Senden' }).click();
  await dialog.getByTestId('sync-status').getByText('Fertig').waitFor({ timeout: 30_000 });
  await dialog.getByText(/12 Kontoauszüge archiviert/).waitFor();
  await dialog.getByRole('button', { name: 'Schließen' }).click();
  await dialog.waitFor({ state: 'detached' });
}

describe('statements screen', () => {
  it('shows the statements a sync brought, opens a PDF in the viewer and downloads it', async () => {
    const page = await loginThroughPage(env.context, env.backend);
    await page.getByRole('link', { name: /Auszüge/ }).click();
    await page.getByRole('heading', { level: 1, name: 'Kontoauszüge' }).waitFor();
    await page.getByText(/Noch keine Kontoauszüge archiviert/).waitFor();
    expect(await page.getByText(/Placeholder/).count()).toBe(0);

    await syncThroughBanksScreen(page);
    await page.getByRole('link', { name: /Auszüge/ }).click();
    const months = offeredMonths(new Date());
    const newestYear = months[0].year;
    await page.getByRole('heading', { level: 2, name: /Girokonto/ }).waitFor();
    expect(await page.getByRole('combobox', { name: 'Jahr', exact: true }).inputValue()).toBe(String(newestYear));
    const expected = months.filter((m) => m.year === newestYear);
    const giro = page.locator('section', { has: page.getByRole('heading', { name: /Girokonto/ }) });
    expect(await giro.locator('tbody tr td:first-child').allInnerTexts()).toEqual(
      expected.flatMap((m) => [`Nr. ${m.month}/${m.year}`, `Nr. ${m.month}/${m.year}`])
    );
    expect(new Set(await giro.locator('tbody tr td:nth-child(4)').allInnerTexts())).toEqual(new Set(['PDF', 'CAMT']));
    await page.getByRole('heading', { level: 2, name: /Tagesgeld/ }).waitFor();
    await expectAccessible(page, 'Kontoauszüge');

    // only the chosen account
    await page.getByRole('combobox', { name: 'Konto', exact: true }).selectOption({ label: 'Tagesgeld' });
    await expect.poll(() => page.getByRole('heading', { level: 2 }).allInnerTexts()).toEqual([
      expect.stringContaining('Tagesgeld')
    ]);
    await page.getByRole('combobox', { name: 'Konto', exact: true }).selectOption({ label: 'Alle Konten' });

    const first = `Nr. ${months[0].month}/${months[0].year}`;
    await giro.getByRole('button', { name: `${first} ansehen` }).click();
    const viewer = page.getByRole('dialog', { name: `Kontoauszug ${first}` });
    const frame = viewer.locator('iframe');
    const src = (await frame.getAttribute('src'))!;
    expect(src).toMatch(/\/api\/statements\/\d+\/file\?inline=true$/);
    const served = await page.evaluate(async (url) => {
      const response = await fetch(url, { credentials: 'include' });
      const body = new Uint8Array(await response.arrayBuffer());
      return { type: response.headers.get('content-type'), disposition: response.headers.get('content-disposition'),
        head: String.fromCharCode(...body.slice(0, 5)) };
    }, src);
    expect(served).toEqual({ type: 'application/pdf', disposition: expect.stringMatching(/^inline;/), head: '%PDF-' });
    await expectAccessible(page, 'Kontoauszug im Betrachter');

    const download = page.waitForEvent('download');
    await viewer.getByRole('link', { name: '⬇ Herunterladen' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^Kontoauszug-DE\d+-\d{4}-\d{3}\.pdf$/);
    const chunks: Buffer[] = [];
    for await (const chunk of (await file.createReadStream())!) chunks.push(chunk as Buffer);
    expect(Buffer.concat(chunks).subarray(0, 5).toString()).toBe('%PDF-');
    await viewer.getByRole('button', { name: 'Schließen', exact: true }).click();
    await viewer.waitFor({ state: 'detached' });
  });
});
