// Bank jobs in the page against the FinTS test bank: every TAN form completes a sync and a
// transfer, standing orders run with a typed TAN and the payee check, a failed transfer is
// tried again from its review.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { type FintsTestBank, startFintsBank, TESTBANK } from './support/fints-bank';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage } from './support/session';
import { germanDay, gotoScreen, pageCall } from './bookkeeping-support';

process.env.ZV_FINTS_PRODUCT_ID ??= 'ZVTEST';

const RECIPIENT_IBAN = 'DE89370400440532013000';
// `media`: a typed TAN at a bank that wants the TAN medium named, chosen from its list
const FORMS = ['typed', 'decoupled', 'photo', 'qr', 'flicker', 'manual', 'media'] as const;
type Form = (typeof FORMS)[number];

const banks = new Map<Form | 'orders', FintsTestBank>();
let page: Page;

beforeAll(async () => {
  const started = await Promise.all([
    ...FORMS.map((tan) =>
      tan === 'media'
        ? startFintsBank({ bookings: 0, tan: 'typed', tanMedia: ['Mein Handy', 'Tablet'] })
        : startFintsBank({ bookings: 0, tan, pendingPolls: 5 })
    ),
    startFintsBank({ bookings: 0, tan: 'typed', vop: 'close_match' })
  ]);
  FORMS.forEach((form, i) => banks.set(form, started[i]));
  banks.set('orders', started[FORMS.length]);
}, 60_000);
afterAll(async () => {
  await Promise.all([...banks.values()].map((bank) => bank.stop()));
});

const env = usePageTests(async (backend) => {
  await configure(backend);
});

afterEach(async () => {
  if (page && !page.isClosed()) expect(await page.locator('.toast.error').allInnerTexts()).toEqual([]);
});

async function createConnection(bank: FintsTestBank, name: string): Promise<number> {
  const created = await pageCall<{ id: number }>(page, 'POST', '/banks', {
    name,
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

/** What the bank's challenge looks like in `scope` for each form, checked before the TAN is typed. */
async function expectChallenge(scope: Locator, form: Form): Promise<void> {
  if (form === 'photo' || form === 'qr') {
    const image = scope.getByRole('img', { name: /TAN-Grafik der Bank/ });
    await image.waitFor();
    expect(await image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
  } else if (form === 'flicker') {
    const flicker = scope.getByRole('img', { name: 'Flickercode für den TAN-Generator' });
    await flicker.waitFor();
    const canvas = flicker.locator('canvas');
    const before = Number(await canvas.getAttribute('width'));
    await scope.getByRole('button', { name: 'Flickercode größer' }).click();
    await scope.getByRole('button', { name: 'Flickercode schneller' }).click();
    expect(Number(await canvas.getAttribute('width'))).toBeGreaterThan(before);
  } else if (form === 'manual') {
    expect(await scope.getByTestId('start-code').innerText()).toBe('2045201998');
  }
}

async function syncInDialog(form: Form, name: string): Promise<void> {
  await page.getByRole('link', { name: /Banken/ }).click();
  const card = page.getByTestId('bank-card').filter({ hasText: name });
  await card.getByRole('button', { name: 'Abrufen' }).click();
  const dialog = page.getByRole('dialog');
  // made after the frame loaded, the connection is still named
  await dialog.getByRole('heading', { name: `Abruf: ${name}` }).waitFor();
  if (form === 'decoupled') {
    await dialog.getByText('Warte auf Freigabe in der Banking-App …').waitFor({ timeout: 20_000 });
  } else {
    if (form === 'media') {
      const medium = dialog.getByLabel('Die Bank möchte wissen, welches TAN-Medium Sie verwenden:');
      await medium.waitFor({ timeout: 20_000 });
      await medium.selectOption({ label: 'Tablet' });
      await dialog.getByRole('button', { name: 'TAN-Medium verwenden' }).click();
      await dialog.getByLabel('TAN', { exact: true }).waitFor({ timeout: 20_000 });
    }
    await dialog.getByText('🔐 Freigabe / TAN erforderlich').waitFor({ timeout: 20_000 });
    await expectChallenge(dialog, form);
    await dialog.getByLabel('TAN', { exact: true }).fill(TESTBANK.tan);
    await dialog.getByRole('button', { name: 'Senden' }).click();
  }
  await dialog.getByTestId('sync-status').getByText('Fertig').waitFor({ timeout: 30_000 });
  await dialog.getByText(/^Protokoll \(\d+ Schritte\)/).waitFor();
  await dialog.getByRole('button', { name: 'Schließen' }).click();
  await dialog.waitFor({ state: 'detached' });
  await card.getByText('● SCA aktiv').waitFor();
}

async function fillTransfer(amount: string) {
  await page.locator('#tf-from option').first().waitFor({ state: 'attached' });
  await page.getByLabel('Empfänger-IBAN').fill(RECIPIENT_IBAN);
  await page.getByLabel('Empfänger-Name').fill('Erika Mustermann');
  await page.getByLabel('Betrag (EUR)').fill(amount);
  await page.getByLabel('Verwendungszweck').fill('Rechnung 2026-001');
  await page.getByRole('button', { name: 'Weiter →' }).click();
  await page.getByRole('heading', { name: 'Bitte prüfen Sie die Daten' }).waitFor();
}

async function typeTransferTan(label: RegExp, form: Form, tan = TESTBANK.tan): Promise<void> {
  const input = page.getByLabel(label);
  await input.waitFor({ timeout: 30_000 });
  await expectChallenge(page.locator('.processing'), form);
  await input.fill(tan);
  await page.getByRole('button', { name: 'TAN bestätigen' }).click();
}

describe.each(FORMS)('TAN form %s', (form) => {
  it('completes a sync in the sync dialog and a transfer', async () => {
    page = await loginThroughPage(env.context, env.backend);
    const name = `Testbank ${form}`;
    await createConnection(banks.get(form)!, name);
    await syncInDialog(form, name);

    await gotoScreen(page, env.backend, '/dashboard/transfer');
    await fillTransfer('150,00');
    await page.getByRole('button', { name: 'Überweisung absenden' }).click();
    if (form === 'decoupled') {
      await page.getByText(/Erst die Anmeldung in der Banking-App freigeben/).waitFor({ timeout: 30_000 });
    } else {
      await typeTransferTan(/^Login-TAN der Bank eintippen/, form);
      await typeTransferTan(/^Überweisungs-TAN der Bank eintippen/, form);
    }
    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 40_000 });
  });
});

describe('standing orders and retries', () => {
  async function typeJobTan(dialog: Locator, phase: 'Login' | 'Auftrags') {
    const input = dialog.getByLabel(new RegExp(`^${phase}-TAN der Bank eintippen`));
    await input.waitFor({ timeout: 30_000 });
    await input.fill(TESTBANK.tan);
    await dialog.getByRole('button', { name: 'TAN bestätigen' }).click();
  }

  it('fetches, creates, changes and deletes standing orders with typed TANs and the payee check', async () => {
    page = await loginThroughPage(env.context, env.backend);
    const bankId = await createConnection(banks.get('orders')!, 'Orderbank');
    await syncByApi(bankId);
    await gotoScreen(page, env.backend, '/dashboard/standing-orders');

    await page.getByRole('button', { name: /^↻ Girokonto/ }).click();
    const fetchDialog = page.getByRole('dialog', { name: 'Daueraufträge abrufen' });
    await typeJobTan(fetchDialog, 'Login');
    await page.getByText('0 Daueraufträge fuer dieses Konto').waitFor({ timeout: 30_000 });
    await fetchDialog.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: '+ Neuer Dauerauftrag' }).click();
    const create = page.getByRole('dialog', { name: 'Neuer Dauerauftrag' });
    await create.getByLabel('Name').fill('Erika Mustermann');
    await create.getByLabel('IBAN').fill(RECIPIENT_IBAN);
    await create.getByLabel('Betrag (EUR)').fill('50');
    await create.getByLabel('Ausführungstag').selectOption('3');
    await create.getByLabel('Erste Ausführung').fill(germanDay(1));
    await create.getByRole('button', { name: 'Weiter →' }).click();
    await create.getByRole('button', { name: 'Anlegen (TAN)' }).click();
    await typeJobTan(create, 'Login');
    expect(await create.getByTestId('bank-held-name').innerText({ timeout: 30_000 })).toBe('Erika Mustermann-Schmidt');
    await create.getByRole('button', { name: 'Trotzdem anlegen' }).click();
    await typeJobTan(create, 'Auftrags');
    await page.getByText('Dauerauftrag angelegt').waitFor({ timeout: 30_000 });
    const row = page.getByRole('row', { name: /Erika Mustermann/ });
    await row.getByText('50,00 €').waitFor();

    await row.getByRole('button', { name: 'Ändern' }).click();
    const change = page.getByRole('dialog', { name: 'Dauerauftrag ändern' });
    await change.getByLabel('Betrag (EUR)').fill('60');
    await change.getByRole('button', { name: 'Weiter →' }).click();
    await change.getByRole('button', { name: 'Ändern (TAN)' }).click();
    await typeJobTan(change, 'Login');
    await change.getByRole('button', { name: 'Trotzdem ändern' }).click({ timeout: 30_000 });
    await typeJobTan(change, 'Auftrags');
    await page.getByText('Dauerauftrag geändert').waitFor({ timeout: 30_000 });
    await row.getByText('60,00 €').waitFor();

    await row.getByRole('button', { name: 'Löschen' }).click();
    const remove = page.getByRole('dialog', { name: 'Dauerauftrag löschen?' });
    await remove.getByRole('button', { name: 'Löschen (TAN)' }).click();
    await typeJobTan(remove, 'Login');
    await typeJobTan(remove, 'Auftrags');
    await page.getByText('Dauerauftrag gelöscht').waitFor({ timeout: 30_000 });
    await page.getByText('Noch keine Daueraufträge gesynct.', { exact: false }).waitFor();
  });

  it('offers a failed transfer again from its review, with a new job', async () => {
    page = await loginThroughPage(env.context, env.backend);
    const bankId = await createConnection(banks.get('typed')!, 'Testbank');
    await syncByApi(bankId);
    await gotoScreen(page, env.backend, '/dashboard/transfer');
    await fillTransfer('75,00');
    await page.getByRole('button', { name: 'Überweisung absenden' }).click();
    await typeTransferTan(/^Login-TAN der Bank eintippen/, 'typed', '000000');
    await page.getByRole('heading', { name: 'Fehler' }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Zurück zum Formular' }).waitFor();

    await page.getByRole('button', { name: 'Erneut versuchen' }).click();
    await page.getByRole('heading', { name: 'Bitte prüfen Sie die Daten' }).waitFor();
    await page.getByText('75,00 EUR', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Überweisung absenden' }).click();
    await typeTransferTan(/^Login-TAN der Bank eintippen/, 'typed');
    await typeTransferTan(/^Überweisungs-TAN der Bank eintippen/, 'typed');
    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 40_000 });
    const history = await pageCall<{ status: string }[]>(page, 'GET', '/transfer/history');
    expect(history.map((h) => h.status).sort()).toEqual(['completed', 'failed']);
  });
});

/** Creates the accounts of a connection by a sync through the API, typing the login TAN. */
async function syncByApi(bankId: number): Promise<void> {
  await pageCall(page, 'POST', `/banks/${bankId}/sync`);
  const deadline = Date.now() + 30_000;
  let typed = false;
  for (;;) {
    const status = await pageCall<{ status: string; message?: string }>(page, 'GET', `/banks/${bankId}/sync/status`);
    if (status.status === 'done') break;
    if (status.status === 'error') throw new Error(`sync: ${status.message}`);
    if (status.status === 'tan_required' && !typed) {
      typed = true; // once: the job moves on by itself
      await pageCall(page, 'POST', `/banks/${bankId}/sync/submit-tan`, { tan: TESTBANK.tan });
    }
    if (Date.now() > deadline) throw new Error(`sync still ${status.status}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  const accounts = await pageCall<{ id: number }[]>(page, 'GET', '/accounts');
  for (const account of accounts) await pageCall(page, 'PATCH', `/accounts/${account.id}`, { auto_sync: false });
}
