// The banks screen and the bank sync dialog against the real backend and the FinTS test bank.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { expectAccessible } from './support/axe';
import { type FintsTestBank, startFintsBank, TESTBANK } from './support/fints-bank';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, recordApiRequests } from './support/session';
import { pageCall } from './bookkeeping-support';

// The backend refuses FinTS without a product registration; any value serves for the test bank.
process.env.ZV_FINTS_PRODUCT_ID ??= 'ZVTEST';

const CAMT_SAMPLE = fileURLToPath(
  new URL('../../../shared/fixtures/camt/viafintech-camt_parser-053/valid_example.xml', import.meta.url)
);
const CAMT_IBAN = 'DE14740618130000033626';

let testbank: FintsTestBank;
let page: Page;

beforeAll(async () => {
  testbank = await startFintsBank({ bookings: 20 });
});
afterAll(async () => {
  await testbank?.stop();
});

const env = usePageTests(async (backend) => {
  await configure(backend);
});

afterEach(async () => {
  // a stray error notification is a fault of the screen under test
  if (page && !page.isClosed()) expect(await page.locator('.toast.error').allInnerTexts()).toEqual([]);
});

async function openBanks(): Promise<void> {
  page = await loginThroughPage(env.context, env.backend);
  await page.getByRole('link', { name: /Banken/ }).click();
  await page.getByRole('heading', { level: 1, name: 'Banken' }).waitFor();
}

async function createConnection(name: string): Promise<number> {
  const bank = await pageCall<{ id: number }>(page, 'POST', '/banks', {
    name,
    kind: 'fints',
    blz: TESTBANK.blz,
    fints_url: testbank.url,
    login: TESTBANK.login,
    password: TESTBANK.pin,
    tan_method: '942',
    connector_kind: 'python'
  });
  return bank.id;
}

async function statusOf(bankId: number): Promise<string> {
  return (await pageCall<{ status: string }>(page, 'GET', `/banks/${bankId}/sync/status`)).status;
}

async function typeTan(dialog: ReturnType<Page['getByRole']>): Promise<void> {
  await dialog.getByText('🔐 Freigabe / TAN erforderlich').waitFor();
  await dialog.getByLabel('TAN', { exact: true }).fill(TESTBANK.tan);
  await dialog.getByRole('button', { name: 'Senden' }).click();
  await dialog.getByTestId('sync-status').getByText('Fertig').waitFor({ timeout: 20_000 });
}

describe('banks screen', () => {
  it('creates a connection from the vrwk profile and syncs it with a typed TAN', async () => {
    await openBanks();
    await page.getByText('Noch keine Bank-Zugänge angelegt.').waitFor();
    await page.getByRole('button', { name: '+ Neuer Zugang' }).click();
    const form = page.getByRole('form', { name: 'Neuer Bank-Zugang' });
    expect(await form.getByLabel('Name (frei wählbar)').inputValue()).toBe('VR Bank Westküste');
    expect(await form.getByLabel('TAN-Verfahren').inputValue()).toBe('942');
    await form.getByText('decoupled SCA — Freigabe nur in der VR-BankingApp').waitFor();
    await expectAccessible(page, 'Banken, neuer Zugang');
    await form.getByLabel('BLZ').fill(TESTBANK.blz);
    await form.getByLabel('FinTS-URL').fill(testbank.url);
    await form.getByLabel('Anmeldename').fill(TESTBANK.login);
    await form.getByLabel('Online-PIN (wird AES-GCM-verschlüsselt)').fill(TESTBANK.pin);
    await form.getByRole('button', { name: 'Speichern' }).click();

    const card = page.getByTestId('bank-card');
    await card.getByText('VR Bank Westküste').waitFor();
    expect(await card.locator('.sub').innerText()).toBe(`FINTS · BLZ ${TESTBANK.blz} · ${TESTBANK.login}`);
    await card.getByText('SCA noch nicht bestätigt').waitFor();

    await card.getByRole('button', { name: 'Abrufen' }).click();
    const dialog = page.getByRole('dialog');
    // the connection was made after the frame loaded: the dialog still names it
    await dialog.getByRole('heading', { name: 'Abruf: VR Bank Westküste' }).waitFor();
    await dialog.getByText('🔐 Freigabe / TAN erforderlich').waitFor();
    await expectAccessible(page, 'Bank-Sync-Dialog mit TAN-Eingabe');
    await typeTan(dialog);
    await dialog.getByText('40 neue Buchungen gespeichert.').waitFor();
    // the frame's account list reloads with the accounts the sync created
    const accounts = page.getByRole('complementary', { name: 'Konten' });
    await accounts.getByText('Girokonto').waitFor();
    await accounts.getByText('Tagesgeld').waitFor();
    await dialog.getByRole('button', { name: 'Schließen' }).click();
    await dialog.waitFor({ state: 'detached' });

    // the typed TAN confirmed strong authentication; the card says so without a reload
    await page.getByTestId('bank-card').getByText('● SCA aktiv').waitFor();
  });

  it('shows the sync dialogs of sync-all one after the other', async () => {
    await openBanks();
    const first = await createConnection('Erste Bank');
    const second = await createConnection('Zweite Bank');
    // each connection needs accounts marked for collective fetches: one sync each through the API
    for (const id of [first, second]) {
      await pageCall(page, 'POST', `/banks/${id}/sync`);
      await expect.poll(() => statusOf(id), { timeout: 20_000 }).toBe('tan_required');
      await pageCall(page, 'POST', `/banks/${id}/sync/submit-tan`, { tan: TESTBANK.tan });
      await expect.poll(() => statusOf(id), { timeout: 20_000 }).toBe('done');
    }
    await page.reload(); // the frame learns the new bank names at mount
    const syncAll = page.getByRole('button', { name: /Alle Buchungen abrufen \(4\)/ });
    await syncAll.click();
    await page.getByText('2 Bank-Syncs gestartet').waitFor();

    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Abruf: Erste Bank' }).waitFor();
    await typeTan(dialog);
    await dialog.getByText('0 neue Buchungen gespeichert.').waitFor();
    await dialog.getByRole('button', { name: 'Schließen' }).click();

    await dialog.getByRole('heading', { name: 'Abruf: Zweite Bank' }).waitFor();
    await typeTan(dialog);
    await dialog.getByRole('button', { name: 'Schließen' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('moves, re-times, edits and deletes connections', async () => {
    await openBanks();
    const first = await createConnection('Erste Bank');
    const second = await createConnection('Zweite Bank');
    await page.reload();
    const requests = recordApiRequests(page);
    const cards = page.getByTestId('bank-card');
    await cards.nth(1).waitFor();
    expect(await cards.nth(0).getByRole('button', { name: 'Erste Bank nach oben' }).isDisabled()).toBe(true);
    await cards.nth(1).getByRole('button', { name: 'Zweite Bank nach oben' }).click();
    await expect.poll(() => cards.nth(0).locator('h2').innerText()).toBe('Zweite Bank');
    expect(requests.find((r) => r.path === '/banks/reorder')?.body).toBe(JSON.stringify([second, first]));

    await cards.nth(0).getByLabel('Auto-Sync:').selectOption({ label: 'täglich' });
    await expect.poll(() => requests.find((r) => r.method === 'PATCH')?.body).toBe('{"sync_interval_minutes":1440}');

    await cards.nth(0).getByRole('button', { name: '✎ Bearbeiten' }).click();
    const edit = page.getByRole('dialog', { name: 'Bank bearbeiten: Zweite Bank' });
    await edit.getByLabel('Name').waitFor();
    await expectAccessible(page, 'Banken, Bearbeiten');
    await edit.getByLabel('Name').fill('Zweite Bank (neu)');
    await edit.getByRole('button', { name: 'Speichern' }).click();
    await edit.waitFor({ state: 'detached' });
    const patch = requests.filter((r) => r.method === 'PATCH').at(-1)!;
    expect(JSON.parse(patch.body!)).not.toHaveProperty('password');
    await cards.nth(0).getByText('Zweite Bank (neu)').waitFor();

    page.once('dialog', (prompt) => prompt.accept());
    await cards.nth(0).getByRole('button', { name: 'Löschen' }).click();
    await expect.poll(() => cards.count()).toBe(1);
  });

  it('creates a PayPal connection with the environment the user chose', async () => {
    await openBanks();
    const requests = recordApiRequests(page);
    await page.getByRole('button', { name: '+ Neuer Zugang' }).click();
    const form = page.getByRole('form', { name: 'Neuer Bank-Zugang' });
    await form.getByLabel('Bank-Profil').selectOption({ label: 'PayPal Business' });
    const environment = form.getByLabel('Umgebung');
    expect(await environment.locator('option:checked').innerText()).toMatch(/^Live \(/);
    await environment.selectOption('sandbox');
    await environment.selectOption('live');
    await environment.selectOption('sandbox');
    await form.getByLabel('Anmeldename').fill('client-id');
    await form.getByLabel('Online-PIN (wird AES-GCM-verschlüsselt)').fill('client-secret');
    await form.getByRole('button', { name: 'Speichern' }).click();
    await page.getByTestId('bank-card').getByText('PAYPAL · client-id').waitFor();
    const sent = JSON.parse(requests.find((r) => r.method === 'POST' && r.path === '/banks')!.body!);
    expect(sent).toMatchObject({ name: 'PayPal Business', kind: 'paypal', login: 'client-id' });
    expect(sent.fints_url).toContain('sandbox');
  });

  it.runIf(existsSync(CAMT_SAMPLE))('imports a CAMT statement from the modal', async () => {
    env.backend.seed([{ name: 'Hausbank', accounts: [{ label: 'Geschäftskonto', iban: CAMT_IBAN }] }]);
    await openBanks();
    await page.getByTestId('bank-card').getByRole('button', { name: '📥 CAMT-Import' }).click();
    const modal = page.getByRole('dialog', { name: 'CAMT.053-Datei importieren' });
    const chosen = modal.getByLabel('Konto').locator('option:checked');
    expect(await chosen.innerText()).toBe(`Geschäftskonto (${CAMT_IBAN})`);
    await modal.getByLabel('Datei').setInputFiles(CAMT_SAMPLE);
    await modal.getByText(/^valid_example\.xml \(\d+ kB\)$/).waitFor();
    await expectAccessible(page, 'Banken, CAMT-Import');
    await modal.getByRole('button', { name: 'Importieren' }).click();
    await modal.waitFor({ state: 'detached' });
    const toast = page.locator('.toast.success');
    await toast.getByText('CAMT-Import: valid_example.xml').waitFor();
    expect(await toast.locator('.detail').innerText()).toBe('4 neue Buchungen · Saldo aktualisiert');
    // the frame's account list took the statement's closing balance
    await page.getByRole('complementary', { name: 'Konten' }).getByText('23,06').first().waitFor();
  });
});
