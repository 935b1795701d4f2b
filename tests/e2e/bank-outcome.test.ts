// Banks as they really behave, seen in the page: the sync dialog's outcome per account with the
// bank's notes, the question before the same transfer is sent again, and finding a bank by its BLZ.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { expectAccessible } from './support/axe';
import { type FintsTestBank, startFintsBank, TESTBANK } from './support/fints-bank';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage } from './support/session';
import { gotoScreen, pageCall } from './bookkeeping-support';

// The backend refuses FinTS without a product registration; any value serves for the test bank.
process.env.ZV_FINTS_PRODUCT_ID ??= 'ZVTEST';

const ODD_IBAN = 'DE00120300001234567892';

let oddBank: FintsTestBank;
let plainBank: FintsTestBank;
let page: Page;

beforeAll(async () => {
  [oddBank, plainBank] = await Promise.all([
    startFintsBank({ bookings: 5, tan: 'decoupled', pendingPolls: 0, oddAccounts: true, note: '3072:Ihre PIN läuft in 10 Tagen ab.' }),
    startFintsBank({ bookings: 0, tan: 'decoupled', pendingPolls: 0 })
  ]);
});
afterAll(async () => {
  await Promise.all([oddBank?.stop(), plainBank?.stop()]);
});

const env = usePageTests(async (backend) => {
  await configure(backend);
});

afterEach(async () => {
  // a stray error notification is a fault of the screen under test
  if (page && !page.isClosed()) expect(await page.locator('.toast.error').allInnerTexts()).toEqual([]);
});

async function createConnection(bank: FintsTestBank): Promise<number> {
  const created = await pageCall<{ id: number }>(page, 'POST', '/banks', {
    name: 'Testbank',
    kind: 'fints',
    blz: TESTBANK.blz,
    fints_url: bank.url,
    login: TESTBANK.login,
    password: TESTBANK.pin,
    tan_method: '942',
    connector_kind: 'python',
    sync_interval_minutes: 0
  });
  return created.id;
}

describe('bank sync outcome', () => {
  it('lists every account with its bookings and balance, the skipped entries and the bank notes', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await createConnection(oddBank);
    await gotoScreen(page, env.backend, '/dashboard/banks');
    await page.getByTestId('bank-card').getByRole('button', { name: 'Abrufen' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByTestId('sync-status').getByText('Fertig').waitFor({ timeout: 30_000 });

    const outcome = dialog.getByTestId('sync-outcome');
    await outcome.getByText(/^Girokonto \(DE\d+\): 5 neue Buchungen · Saldo von der Bank$/).waitFor();
    await outcome.getByText(new RegExp(`^Geschäftskonto \\(${ODD_IBAN}\\): 5 neue Buchungen .*IBAN-Prüfziffer stimmt nicht`)).waitFor();
    expect(await outcome.getByText(/übersprungen/).count()).toBe(3);
    await dialog.getByTestId('sync-hints').getByText('Ihre PIN läuft in 10 Tagen ab. (Code 3072)').waitFor();
    await expectAccessible(page, 'Bank-Sync-Dialog mit Ergebnis je Konto');

    await dialog.getByRole('button', { name: 'Schließen' }).click();
    const accounts = page.getByRole('complementary', { name: 'Konten' });
    await accounts.getByText('Geschäftskonto').waitFor();
    // marked in the account list, and only that account
    await accounts.getByRole('img', { name: 'IBAN-Prüfziffer stimmt nicht' }).waitFor();
    expect(await accounts.getByRole('img', { name: 'IBAN-Prüfziffer stimmt nicht' }).count()).toBe(1);
  });
});

describe('the same transfer again', () => {
  it('asks "Trotzdem senden?" naming the earlier transfer and sends only after the answer', async () => {
    page = await loginThroughPage(env.context, env.backend);
    const bankId = await createConnection(plainBank);
    await pageCall(page, 'POST', `/banks/${bankId}/sync`);
    for (let tries = 0; ; tries++) {
      const status = await pageCall<{ status: string }>(page, 'GET', `/banks/${bankId}/sync/status`);
      if (status.status === 'done') break;
      if (status.status === 'error' || tries > 300) throw new Error(`sync: ${JSON.stringify(status)}`);
      await page.waitForTimeout(100);
    }
    await gotoScreen(page, env.backend, '/dashboard/transfer');
    await page.locator('#tf-from option').first().waitFor({ state: 'attached' });

    async function sendTransfer() {
      await page.getByLabel('Empfänger-IBAN').fill('DE89370400440532013000');
      await page.getByLabel('Empfänger-Name').fill('Erika Mustermann');
      await page.getByLabel('Betrag (EUR)').fill('150,00');
      await page.getByLabel('Verwendungszweck').fill('Rechnung 2026-001');
      await page.getByRole('button', { name: 'Weiter →' }).click();
      await page.getByRole('button', { name: 'Überweisung absenden' }).click();
    }

    await sendTransfer();
    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Neue Überweisung' }).click();

    await sendTransfer();
    const question = page.getByRole('dialog', { name: 'Trotzdem senden?' });
    await question.getByText(/Die gleiche Überweisung über 150,00 € an Erika Mustermann wurde am .* ausgeführt/).waitFor();
    await expectAccessible(page, 'Überweisung, Frage vor dem zweiten Senden');
    await question.getByRole('button', { name: 'Abbrechen' }).click();
    await question.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Bitte prüfen Sie die Daten' }).waitFor();
    expect((await pageCall<unknown[]>(page, 'GET', '/transfer/history')).length).toBe(1);

    await page.getByRole('button', { name: 'Überweisung absenden' }).click();
    await question.getByRole('button', { name: 'Trotzdem senden' }).click();
    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 30_000 });
    expect((await pageCall<unknown[]>(page, 'GET', '/transfer/history')).length).toBe(2);
  });
});

describe('finding a bank by its code', () => {
  it('fills name and address from the BLZ, starting "Andere Bank" empty, after importing the institute list', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await gotoScreen(page, env.backend, '/dashboard/settings');
    const card = page.getByRole('region', { name: 'FinTS-Institutsliste' });
    await card.getByText(/^Keine Institutsliste importiert/).waitFor();
    const header =
      'Nr.;BLZ;BIC;Institut;Ort;RZ;Organisation;HBCI-Zugang DNS;HBCI- Zugang     IP-Adresse;HBCI-Version;DDV;' +
      'RDH-1;RDH-2;RDH-3;RDH-4;RDH-5;RDH-6;RDH-7;RDH-8;RDH-9;RDH-10;RAH-7;RAH-9;RAH-10;PIN/TAN-Zugang URL;Version;' +
      'Datum letzte Änderung';
    const row = '1;50010517;INGDDEFFXXX;ING-DiBa;Frankfurt;;;;;;' + ';'.repeat(14) + 'https://fints.ing.de/fints/;FinTS V3.0;01.02.2025';
    await card.getByLabel('Institutsliste (CSV)').setInputFiles({
      name: 'fints_institute.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(`${header}\r\n${row}\r\n`, 'latin1')
    });
    await card.getByRole('button', { name: 'Liste importieren' }).click();
    await card.getByText('Institutsliste vom 01.02.2025', { exact: false }).waitFor();
    await expectAccessible(page, 'Einstellungen mit Institutsliste');

    await gotoScreen(page, env.backend, '/dashboard/banks');
    await page.getByRole('button', { name: '+ Neuer Zugang' }).click();
    const form = page.getByRole('form', { name: 'Neuer Bank-Zugang' });
    await form.getByLabel('Bank-Profil').selectOption('custom');
    expect(await form.getByLabel('Name (frei wählbar)').inputValue()).toBe('');
    expect(await form.getByLabel('FinTS-URL').inputValue()).toBe('');
    expect(await form.getByLabel('BLZ').inputValue()).toBe('');

    await form.getByLabel('BLZ').fill('50010517');
    await form.getByTestId('blz-found').getByText('FinTS-Adresse aus der Institutsliste', { exact: false }).waitFor();
    expect(await form.getByLabel('FinTS-URL').inputValue()).toBe('https://fints.ing.de/fints/');
    expect(await form.getByLabel('Name (frei wählbar)').inputValue()).not.toBe('');
  });
});
