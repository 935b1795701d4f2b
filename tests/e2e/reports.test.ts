// The overview, statistics and financial plan screens in Chromium against the real backend with seeded bookings.
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { gotoScreen, pageCall, recordDialogs, seedBookings, type SeedSpec } from './bookkeeping-support';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, recordApiRequests } from './support/session';

const RENT = { account: 0, amount: -900, counterparty: 'Büro Vermietung', category: 'Miete Geschäftsräume', reviewed: true };

const SEED = {
  banks: [
    {
      name: 'Hausbank',
      accounts: [
        { label: 'Geschäftskonto', scope: 'business', balance: 4000 },
        { label: 'Tagesgeld', scope: 'private', balance: 1000 }
      ]
    }
  ],
  transactions: [
    { account: 0, days_ago: 10, amount: 2500, counterparty: 'Kunde Nord', category: 'Umsatzerlöse 19 % USt', reviewed: true },
    ...[5, 35, 65, 95].map((days_ago) => ({ ...RENT, days_ago })),
    { account: 0, days_ago: 12, amount: -49.9, counterparty: 'Telefon AG', purpose: 'Rechnung 4711' },
    { account: 0, days_ago: 3, amount: -15, counterparty: 'Kiosk', purpose: 'Zeitung' },
    { account: 1, days_ago: 4, amount: -60, counterparty: 'Supermarkt', category: 'Lebensmittel', reviewed: true },
    { account: 1, days_ago: 20, amount: 1800, counterparty: 'Arbeitgeber', category: 'Gehalt', reviewed: true }
  ]
} as SeedSpec;

let seeded: ReturnType<typeof seedBookings>;
const env = usePageTests(async (backend) => {
  await configure(backend);
  seeded = seedBookings(backend, SEED);
});

function isoInDays(days: number): string {
  const date = new Date();
  date.setDate(date.getDate() + days);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

/** Waits until Chart.js has painted something on the canvas. */
async function expectDrawn(canvas: Locator): Promise<void> {
  await expect
    .poll(() =>
      canvas.evaluate((c: HTMLCanvasElement) => {
        if (!c.width || !c.height) return false;
        const pixels = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
        return false;
      })
    )
    .toBe(true);
}

const liveCharts = (page: Page) => page.evaluate(() => document.documentElement.dataset.liveCharts ?? '0');

async function leaveToRules(page: Page): Promise<void> {
  await page.getByRole('link', { name: /Regeln/ }).first().click();
  await page.getByRole('heading', { level: 1 }).filter({ hasText: /Regeln/ }).waitFor();
}

async function expectNoErrorToast(page: Page): Promise<void> {
  expect(await page.locator('.toasts [role="alert"]').allTextContents()).toEqual([]);
}

async function openScreen(path: string): Promise<Page> {
  const page = await loginThroughPage(env.context, env.backend);
  await pageCall(page, 'POST', '/recurring', { label: 'Versicherung XY', amount: -120, next_due: isoInDays(2), interval_days: 30 });
  await pageCall(page, 'POST', '/recurring', { label: 'Mieteinnahme Lager', amount: 700, next_due: isoInDays(10), interval_days: 90 });
  await gotoScreen(page, env.backend, path);
  return page;
}

describe('dashboard overview', () => {
  it('shows cash flow, tiles, planned movements, quick categorising and the latest bookings', async () => {
    const page = await openScreen('/dashboard');
    const requests = recordApiRequests(page);
    await page.getByText('Versicherung XY').waitFor();
    const canvases = page.locator('.chart-box canvas');
    await expectDrawn(canvases.nth(0));
    await expectDrawn(canvases.nth(1));
    expect(await liveCharts(page)).toBe('2');

    // business: income 2500; fixed rent 900 (three rents lie in 90 days: 2700); variable 49.90 + 15
    const business = page.locator('section').filter({ hasText: 'Geschäft (90 Tage)' });
    expect((await business.locator('dd').allTextContents()).map((t) => t.replace(/\s/g, ' '))).toEqual([
      '2.500,00 €', '−2.700,00 €', '−64,90 €', '-264,90 €'
    ]);
    const tiles = page.locator('.tiles .tile');
    expect(await tiles.nth(0).locator('.value').textContent()).toBe('2');
    // 4000 + 1000 + 700 expected − 120 due
    expect((await tiles.nth(1).locator('.value').textContent())!.replace(/\s/g, ' ')).toBe('5.580,00 €');
    expect(await tiles.nth(1).getAttribute('class')).toContain('status-green');
    expect(await tiles.nth(1).getAttribute('title')).toContain('erwartete Ausgaben 120,00');
    const expenses = page.locator('.planned .card').filter({ hasText: 'Ausgaben' });
    expect(await expenses.locator('small.amount-neg').textContent()).toBe('in 2 T.');
    expect(await page.locator('.planned .card').filter({ hasText: 'Einnahmen' }).textContent()).toContain('Mieteinnahme Lager');

    // quick categorising: the row leaves, the count drops, fewer than 5 rows fetch anew
    await page.getByLabel(/^Kategorie für Kiosk/).selectOption({ label: 'Bürobedarf' });
    await page.getByLabel(/^Kategorie für Kiosk/).waitFor({ state: 'detached' });
    const patch = requests.find((r) => r.method === 'PATCH')!;
    expect(JSON.parse(patch.body!)).toEqual({ category_id: seeded.categories['Bürobedarf'], reviewed: true });
    await expect.poll(() => requests.filter((r) => r.path === '/transactions?reviewed=false&limit=8').length).toBe(1);
    expect(await tiles.nth(0).locator('.value').textContent()).toBe('1');

    await page.locator('.latest-row').filter({ hasText: 'Supermarkt' }).click();
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await expectAccessible(page, 'Übersicht');
    await expectNoErrorToast(page);

    await leaveToRules(page);
    expect(await liveCharts(page)).toBe('0');
  });
});

describe('statistics', () => {
  it('loads with the selection, draws its charts, fills the matrix and links the downloads', async () => {
    const page = await openScreen('/dashboard/statistics');
    const requests = recordApiRequests(page);
    await page.getByRole('rowheader', { name: /Miete Geschäftsräume/ }).waitFor();
    // the screen says which accounts it covers: all of them while none is picked
    const coverage = page.getByRole('group', { name: 'Ausgewertete Konten' });
    await coverage.getByRole('checkbox', { name: 'Tagesgeld' }).waitFor();
    expect(await coverage.getByRole('checkbox', { name: 'Geschäftskonto' }).isChecked()).toBe(true);
    expect(await coverage.getByRole('checkbox', { name: 'Tagesgeld' }).isChecked()).toBe(true);
    requests.splice(0); // what the first load asked is not under test here
    for (const index of [0, 1, 2]) await expectDrawn(page.locator('.chart canvas').nth(index));
    expect(await liveCharts(page)).toBe('3');

    // the rent shows in the months it was booked, a dash elsewhere
    const rentRow = page.getByRole('row').filter({ has: page.getByRole('rowheader', { name: /Miete Geschäftsräume/ }) });
    const cells = await rentRow.locator('td').allTextContents();
    expect(cells).toHaveLength(13);
    expect(cells.filter((c) => c.trim() === '—').length).toBeGreaterThanOrEqual(12 - 4);
    expect(cells[12].replace(/\s/g, ' ')).toMatch(/^\d\.\d00 €$/);

    // served by the backend itself, the page's backend base is its own origin
    const link = (label: string | RegExp) => page.getByRole('link', { name: label });
    const year = new Date().getFullYear();
    expect(await link('⬇ DATEV-CSV').getAttribute('href')).toBe(`/api/export/datev?year=${year}&scope=both`);
    expect(await link('⬇ Jahres-PDF').getAttribute('href')).toBe(`/api/reports/pdf/yearly?year=${year}`);
    await page.getByLabel('Monat des Monats-PDF').selectOption({ label: 'Mär' });
    expect(await link('⬇ Mär-PDF').getAttribute('href')).toBe(
      `/api/reports/pdf/monthly?year=${year}&month=3`
    );
    expect(requests).toEqual([]); // month and quarter load nothing

    // a scope change reloads all four and redraws: the old charts are gone, three remain
    await page.getByLabel('Bereich').selectOption('business');
    await expect.poll(() => requests.length).toBe(4);
    expect(requests.every((r) => r.path.includes('scope=business'))).toBe(true);
    await page.getByLabel('Quartal des Quartals-PDF').selectOption('2');
    expect(await link('⬇ Q2-PDF').getAttribute('href')).toBe(
      `/api/reports/pdf/quarterly?year=${year}&quarter=2&scope=business`
    );
    expect(await link('⬇ DATEV-CSV').getAttribute('href')).toContain('scope=business');
    await expect.poll(() => liveCharts(page)).toBe('3');
    // a business view covers only the business account
    expect(await coverage.getByRole('checkbox').count()).toBe(1);
    expect(await coverage.getByRole('checkbox', { name: 'Geschäftskonto' }).isChecked()).toBe(true);

    await expectAccessible(page, 'Auswertung');

    // two accounts selected: every data request carries account_ids twice, no link does
    await page.locator(`[data-account-id="${seeded.account_ids[0]}"]`).click({ modifiers: ['Control'] });
    await page.locator(`[data-account-id="${seeded.account_ids[1]}"]`).click({ modifiers: ['Control'] });
    await expect.poll(() => requests.filter((r) => (r.path.match(/account_ids=/g) ?? []).length === 2).length).toBe(4);
    expect(await link('⬇ Jahres-PDF').getAttribute('href')).not.toContain('account_ids');

    // the links lead to real files
    for (const label of ['⬇ DATEV-CSV', '⬇ Jahres-PDF']) {
      const href = (await link(label).getAttribute('href'))!;
      const answer = await page.evaluate(async (url) => {
        const response = await fetch(url, { credentials: 'include' });
        return { status: response.status, disposition: response.headers.get('content-disposition') };
      }, href);
      expect(answer.status).toBe(200);
      expect(answer.disposition).toMatch(label.includes('DATEV') ? /DATEV-Buchungsstapel-\d{4}\.csv/ : /Bericht-\d{4}\.pdf/);
    }
    await expectNoErrorToast(page);

    // picking an account on the screen itself narrows the view and the account list alike; "Alle Konten" widens it
    await page.getByLabel('Bereich').selectOption('both');
    await coverage.getByRole('button', { name: 'Alle Konten' }).click();
    await expect.poll(() => coverage.getByRole('checkbox', { checked: true }).count()).toBe(2);
    const before = requests.length;
    await coverage.getByRole('checkbox', { name: 'Tagesgeld' }).uncheck();
    await expect.poll(() => requests.slice(before).filter((r) => r.path.includes(`account_ids=${seeded.account_ids[0]}`)).length).toBe(4);
    expect(await coverage.getByRole('checkbox', { name: 'Tagesgeld' }).isChecked()).toBe(false);
    expect(await coverage.getByRole('button', { name: 'Alle Konten' }).count()).toBe(1);

    await leaveToRules(page);
    expect(await liveCharts(page)).toBe('0');
  });

  it('offers the years that hold bookings and says what the DATEV export holds and leaves out', async () => {
    const page = await openScreen('/dashboard/statistics');
    const kioskDay = new Date();
    kioskDay.setDate(kioskDay.getDate() - 3);
    const bookingYear = kioskDay.getFullYear();
    const yearSelect = page.getByLabel('Jahr');
    await expect.poll(() => yearSelect.locator('option').allTextContents()).toEqual(
      [...new Set([bookingYear - (bookingYear === new Date().getFullYear() ? 0 : 0), new Date().getFullYear()])]
        .sort()
        .map(String)
        .filter((y, i, all) => all.indexOf(y) === i)
        .length >= 1
        ? expect.arrayContaining([String(bookingYear), String(new Date().getFullYear())])
        : []
    );
    await yearSelect.selectOption(String(bookingYear));

    await page.getByRole('link', { name: '⬇ DATEV-CSV' }).click();
    const summary = page.getByRole('status').filter({ hasText: 'DATEV-Export' });
    await summary.waitFor();
    // the counts are those of the file the same link downloads
    const href = (await page.getByRole('link', { name: '⬇ DATEV-CSV' }).getAttribute('href'))!;
    const counts = await page.evaluate(async (url) => {
      const response = await fetch(url, { credentials: 'include' });
      const h = (name: string) => Number(response.headers.get(name));
      return { exported: h('x-datev-exported'), uncategorised: h('x-datev-uncategorised'), without: h('x-datev-without-account') };
    }, href);
    expect(counts.uncategorised).toBeGreaterThan(0); // the kiosk receipt, three days old
    const text = (await summary.innerText()).replace(/\s+/g, ' ');
    expect(text).toContain(`DATEV-Export ${bookingYear}: ${counts.exported} Buchung`);
    expect(text).toContain(`${counts.uncategorised} Buchung${counts.uncategorised === 1 ? '' : 'en'} ohne Kategorie`);
    expect(text.includes('mit Kategorie ohne SKR03-Konto')).toBe(counts.without > 0);

    await summary.getByRole('link', { name: 'Buchungen ohne Kategorie anzeigen →' }).click();
    await page.waitForURL(/\/dashboard\/transactions\?filter=all&kategorie=ohne$/);
    await page.getByText('Kiosk').first().waitFor();
    await page.getByText('Telefon AG').first().waitFor();
    expect(await page.getByText('Kunde Nord').count()).toBe(0);
    await expectNoErrorToast(page);
  });
});

describe('financial plan', () => {
  it('detects and imports, creates, edits and deletes recurring payments', async () => {
    const page = await openScreen('/dashboard/finanzplan');
    const requests = recordApiRequests(page);
    const dialogs = recordDialogs(page, [true]);
    await page.getByRole('cell', { name: 'Versicherung XY', exact: true }).waitFor();
    // within 30 days: 700 in, 120 out (the next insurance payment lies 32 days ahead)
    const tiles = await page.locator('.tile .value').allTextContents();
    expect(tiles.map((t) => t.replace(/\s/g, ' '))).toEqual(['700,00 €', '-120,00 €', '580,00 €']);
    const insurance = page.getByRole('row').filter({ hasText: 'Versicherung XY' });
    expect(await insurance.count()).toBe(3); // due in 2, 32 and 62 days
    expect(await insurance.nth(1).textContent()).toContain('↻');
    expect(await insurance.nth(1).getByRole('button').count()).toBe(0);

    await page.getByRole('button', { name: '🔍 Aus Buchungen erkennen' }).click();
    await page.getByRole('heading', { name: 'Erkannte Muster — was importieren?' }).waitFor();
    const rent = page.getByRole('row').filter({ hasText: 'Büro Vermietung' });
    expect(await rent.textContent()).toContain('monatlich');
    expect(await rent.textContent()).toContain('4×');
    await page.getByLabel('Alle erkannten Muster auswählen').uncheck();
    await rent.getByRole('checkbox').check();
    await page.getByRole('button', { name: 'Auswahl importieren' }).click();
    await expect.poll(() => dialogs.map((d) => d.message)).toContain('1 wiederkehrende Zahlungen importiert.');
    const imported = JSON.parse(requests.find((r) => r.path === '/recurring/from-detect')!.body!);
    expect(imported).toHaveLength(1);
    expect(Object.keys(imported[0]).sort()).toEqual(['amount', 'category_id', 'interval_days', 'label', 'next_due']);
    await page.getByRole('cell', { name: 'Büro Vermietung', exact: true }).waitFor();

    await page.getByRole('button', { name: '+ Neu' }).click();
    await page.getByLabel('Bezeichnung').fill('Streaming');
    await page.getByLabel('Betrag (negativ für Ausgabe)').fill('-12,99');
    await page.getByLabel('Nächste Fälligkeit').fill(isoInDays(5));
    await page.getByLabel('Intervall').selectOption({ label: 'monatlich' });
    await expectAccessible(page, 'Finanzplan mit Formular');
    await page.getByRole('button', { name: 'Anlegen' }).click();
    await page.getByRole('cell', { name: 'Streaming', exact: true }).waitFor();
    expect(JSON.parse(requests.find((r) => r.method === 'POST' && r.path === '/recurring')!.body!)).toEqual({
      label: 'Streaming', amount: -12.99, next_due: isoInDays(5), interval_days: 30, category_id: null
    });

    await page.getByRole('button', { name: 'Streaming bearbeiten' }).click();
    await page.getByRole('heading', { name: 'Bearbeiten' }).waitFor();
    expect(await page.getByLabel('Bezeichnung').inputValue()).toBe('Streaming');
    expect(await page.getByLabel('Betrag (negativ für Ausgabe)').inputValue()).toBe('-12,99');
    expect(await page.getByLabel('Nächste Fälligkeit').inputValue()).toMatch(/^\d{2}\.\d{2}\.\d{4}$/);
    await page.getByLabel('Betrag (negativ für Ausgabe)').fill('-14,999');
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.getByText('Betrag darf höchstens zwei Nachkommastellen haben').waitFor();
    await page.getByLabel('Betrag (negativ für Ausgabe)').fill('-14,99');
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.getByRole('cell', { name: /-14,99/ }).first().waitFor();
    expect(requests.some((r) => r.method === 'PUT' && r.path.startsWith('/recurring/'))).toBe(true);

    await page.getByRole('button', { name: 'Streaming löschen' }).click();
    await page.getByRole('cell', { name: 'Streaming', exact: true }).waitFor({ state: 'detached' });
    expect(dialogs.at(-1)).toEqual({ type: 'confirm', message: '"Streaming" löschen?' });
    await expectNoErrorToast(page);
  });
});
