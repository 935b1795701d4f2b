// Transfers, history, address book and standing orders against the real backend and the FinTS test bank.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { expectAccessible } from './support/axe';
import { type FintsTestBank, startFintsBank, TESTBANK } from './support/fints-bank';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, PIN } from './support/session';
import { germanDay, gotoScreen, pageCall } from './bookkeeping-support';

// The backend refuses FinTS without a product registration; any value serves for the test bank.
process.env.ZV_FINTS_PRODUCT_ID ??= 'ZVTEST';

const RECIPIENT_IBAN = 'DE89370400440532013000';
// Markup a bank might send with its payee check: only the emphasis and the break may survive.
const HOSTILE_NOTICE =
  'Name <b>weicht ab</b><br>Bitte pruefen<script>window.__zvInjected = 1</script>' +
  '<img src="x" onerror="window.__zvInjected = 2">';

let typedBank: FintsTestBank;
let appBank: FintsTestBank;
let plainBank: FintsTestBank;
let page: Page;

beforeAll(async () => {
  [typedBank, appBank, plainBank] = await Promise.all([
    startFintsBank({ bookings: 0, tan: 'typed' }),
    startFintsBank({ bookings: 0, tan: 'decoupled', pendingPolls: 0, vop: 'close_match', vopNotice: HOSTILE_NOTICE }),
    startFintsBank({ bookings: 0, tan: 'decoupled', pendingPolls: 0 })
  ]);
});
afterAll(async () => {
  await Promise.all([typedBank?.stop(), appBank?.stop(), plainBank?.stop()]);
});

const env = usePageTests(async (backend) => {
  await configure(backend);
});

afterEach(async () => {
  // a stray error notification is a fault of the screen under test
  if (page && !page.isClosed()) expect(await page.locator('.toast.error').allInnerTexts()).toEqual([]);
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Creates a connection to the test bank and syncs it once, so its accounts exist. */
async function connect(bank: FintsTestBank, typed: boolean): Promise<number> {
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
  await pageCall(page, 'POST', `/banks/${created.id}/sync`);
  const deadline = Date.now() + 30_000;
  for (;;) {
    const status = await pageCall<{ status: string; message?: string }>(page, 'GET', `/banks/${created.id}/sync/status`);
    if (status.status === 'done') break;
    if (status.status === 'error') throw new Error(`sync: ${status.message}`);
    if (status.status === 'tan_required' && typed) {
      await pageCall(page, 'POST', `/banks/${created.id}/sync/submit-tan`, { tan: TESTBANK.tan });
    }
    if (Date.now() > deadline) throw new Error(`sync still ${status.status}`);
    await sleep(200);
  }
  const accounts = await pageCall<{ id: number }[]>(page, 'GET', '/accounts');
  for (const account of accounts) await pageCall(page, 'PATCH', `/accounts/${account.id}`, { auto_sync: false });
  return accounts[0].id;
}

/** A local calendar day from today, as the date fields show it: "16.12.2026". */
async function fillTransfer(amount: string) {
  await page.getByLabel('Empfänger-IBAN').fill(RECIPIENT_IBAN);
  await page.getByLabel('Empfänger-Name').fill('Erika Mustermann');
  await page.getByLabel('Betrag (EUR)').fill(amount);
  await page.getByLabel('Verwendungszweck').fill('Rechnung 2026-001');
  await page.getByRole('button', { name: 'Weiter →' }).click();
  await page.getByRole('heading', { name: 'Bitte prüfen Sie die Daten' }).waitFor();
}

describe('transfer', () => {
  it('goes from the form through both typed TANs to "Überweisung erfolgreich" and into the history', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await connect(typedBank, true);
    await gotoScreen(page, env.backend, '/dashboard/transfer');
    await page.getByRole('heading', { level: 1, name: 'Überweisung' }).waitFor();
    await page.locator('#tf-from option').first().waitFor({ state: 'attached' });
    await expectAccessible(page, 'Überweisung, Formular');

    // the backend's checks come back as a list on the form
    await page.getByLabel('Empfänger-IBAN').fill('DE89370400440532013001');
    await page.getByRole('button', { name: 'Weiter →' }).click();
    await page.getByText('• Empfänger-IBAN ungültig: Prüfziffer stimmt nicht (Tippfehler?)').waitFor();

    await fillTransfer('150,00');
    await page.getByText('150,00 EUR', { exact: true }).waitFor();
    await page.getByText('Keine zusätzliche App-PIN erforderlich.', { exact: false }).waitFor();
    await expectAccessible(page, 'Überweisung, Prüfseite');
    await page.getByRole('button', { name: 'Überweisung absenden' }).click();

    const loginTan = page.getByLabel(/^Login-TAN der Bank eintippen/);
    await loginTan.waitFor({ timeout: 20_000 });
    await expectAccessible(page, 'Überweisung, TAN-Eingabe');
    await loginTan.fill(TESTBANK.tan);
    await page.getByRole('button', { name: 'TAN bestätigen' }).click();
    const orderTan = page.getByLabel(/^Überweisungs-TAN der Bank eintippen/);
    await orderTan.waitFor({ timeout: 20_000 });
    await orderTan.fill(TESTBANK.tan);
    await page.getByRole('button', { name: 'TAN bestätigen' }).click();

    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 20_000 });
    await page.getByRole('paragraph').filter({ hasText: '150,00 EUR an Erika Mustermann' }).waitFor();
    await page.getByText(/^Protokoll \(\d+ Schritte\)$/).waitFor();

    await page.getByRole('button', { name: 'Neue Überweisung' }).click();
    await page.getByRole('link', { name: 'Historie' }).click();
    await page.getByRole('heading', { level: 1, name: 'Überweisungs-Historie' }).waitFor();
    const row = page.getByRole('button', { name: /Erika Mustermann/ });
    await row.getByText('✓ erledigt').waitFor();
    await row.click();
    await page.getByText(/^Protokoll \(\d+ Schritte\)$/).waitFor();
    await expectAccessible(page, 'Überweisungs-Historie, geöffnete Zeile');
  });

  it('shows the bank payee check inert and sends after "Trotzdem überweisen"', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await connect(appBank, false);
    await gotoScreen(page, env.backend, '/dashboard/transfer');
    await page.locator('#tf-from option').first().waitFor({ state: 'attached' });
    await fillTransfer('45,00');
    await page.getByRole('button', { name: 'Überweisung absenden' }).click();

    const box = page.getByRole('alert').filter({ hasText: 'Empfänger-Prüfung der Bank' });
    await box.waitFor({ timeout: 20_000 });
    await box.getByText('Ergebnis: Close Match (Name aehnlich, nicht identisch)').waitFor();
    const shown = await box.locator('.bank-text').innerHTML();
    expect(shown).toBe('Name <b>weicht ab</b><br>Bitte pruefen');
    expect(await page.evaluate(() => (window as { __zvInjected?: number }).__zvInjected)).toBeUndefined();
    await expectAccessible(page, 'Überweisung, Empfänger-Prüfung');

    await box.getByRole('button', { name: 'Trotzdem überweisen' }).click();
    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 30_000 });
    expect(await page.evaluate(() => (window as { __zvInjected?: number }).__zvInjected)).toBeUndefined();
  });

  it('fills own accounts as target, ignores an amount alone and asks for the app PIN below the threshold', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await pageCall(page, 'PUT', '/auth/profile', { holder_name: 'Max Mustermann', transfer_pin_threshold: 30 });
    await connect(plainBank, false);
    const accounts = await pageCall<{ id: number; iban: string }[]>(page, 'GET', '/accounts');
    await gotoScreen(page, env.backend, '/dashboard/transfer?amount=5');
    await page.locator('#tf-from option').first().waitFor({ state: 'attached' });
    expect(await page.getByLabel('Betrag (EUR)').inputValue()).toBe('');

    await page.getByLabel('An Konto').selectOption(`own:${accounts[1].id}`);
    expect(await page.getByLabel('Empfänger-IBAN').inputValue()).toBe(accounts[1].iban);
    expect(await page.getByLabel('Empfänger-Name').inputValue()).toBe('Max Mustermann');
    await page.getByLabel('Von Konto').selectOption(String(accounts[1].id));
    expect(await page.getByLabel('An Konto').inputValue()).toBe('manual');
    expect(await page.getByLabel('Empfänger-IBAN').inputValue()).toBe('');

    await page.getByLabel('Von Konto').selectOption(String(accounts[0].id));
    await page.getByLabel('An Konto').selectOption(`own:${accounts[1].id}`);
    await page.getByLabel('Betrag (EUR)').fill('29,99');
    await page.getByRole('button', { name: 'Weiter →' }).click();
    await page.getByRole('heading', { name: 'Bitte prüfen Sie die Daten' }).waitFor();
    const send = page.getByRole('button', { name: 'Überweisung absenden' });
    expect(await send.isDisabled()).toBe(true);
    const pin = page.getByLabel('App-PIN bestätigen');
    await pin.press('Enter');
    await page.getByText('Bitte App-PIN eingeben').waitFor();
    await pin.fill(PIN);
    await pin.press('Enter');
    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 30_000 });
    await page.getByRole('paragraph').filter({ hasText: '29,99 EUR an Max Mustermann' }).waitFor();
  });

  it('edits and deletes templates in the quick editor and fills the form from one', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await pageCall(page, 'POST', '/transfer/templates', {
      name: 'Telekom',
      recipient_name: 'Telekom Deutschland GmbH',
      recipient_iban: RECIPIENT_IBAN,
      default_purpose: 'Kundennr 4711',
      default_amount: '39.95'
    });
    await gotoScreen(page, env.backend, '/dashboard/transfer');
    await page.getByLabel('An Konto').selectOption({ label: `Telekom — Telekom Deutschland GmbH (${RECIPIENT_IBAN})` });
    expect(await page.getByLabel('Betrag (EUR)').inputValue()).toBe('39,95');
    expect(await page.getByLabel('Verwendungszweck').inputValue()).toBe('Kundennr 4711');

    await page.getByRole('button', { name: 'Schnell-Edit (1)' }).click();
    const editor = page.getByRole('dialog', { name: 'Überweisungsvorlagen' });
    await editor.getByRole('button', { name: 'Bearbeiten' }).click();
    await editor.getByLabel('Vorlagenname').fill('Telefon');
    await expectAccessible(page, 'Überweisung, Vorlagen-Editor');
    await editor.getByRole('button', { name: 'Speichern' }).click();
    await editor.getByText('Telefon', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Schnell-Edit (1)' }).waitFor();
    await editor.getByRole('button', { name: 'Löschen' }).click();
    await editor.getByText('Noch keine Vorlagen.', { exact: false }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Schnell-Edit (0)' }).waitFor();
  });
});

describe('amounts and dates the German way', () => {
  it('reads "1.250" as one thousand two hundred fifty euros from the review to the bank', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await pageCall(page, 'PUT', '/auth/profile', { holder_name: 'Max Mustermann', transfer_pin_threshold: 2000 });
    await connect(plainBank, false);
    await gotoScreen(page, env.backend, '/dashboard/transfer');
    const source = page.locator('#tf-from option').first();
    await source.waitFor({ state: 'attached' });
    // the test bank's balance, grouped and with a decimal comma
    expect(await source.textContent()).toMatch(/ — \d{1,3}(\.\d{3})*,\d{2} EUR$/);

    // the execution date is typed the German way, digits alone will do, and refusals are German
    const german = germanDay;
    const date = page.getByLabel('Ausführungsdatum (optional)');
    await date.fill(german(0));
    await date.blur();
    await page.getByText(`Datum frühestens ${german(1)}`).waitFor();
    expect(await date.evaluate((el: HTMLInputElement) => el.validationMessage)).toBe(`Datum frühestens ${german(1)}`);
    await date.fill(german(1).replaceAll('.', ''));
    await page.getByText(`Termin: ${german(1)}`).waitFor();
    await date.press('ArrowUp');
    await page.getByText(`Termin: ${german(2)}`).waitFor();
    // or picked from the calendar beside it
    const [day, month, year] = german(3).split('.').map(Number);
    await page.getByRole('button', { name: 'Tag auswählen' }).click();
    await page.locator(`.air-datepicker-cell.-day-[data-year="${year}"][data-month="${month - 1}"][data-date="${day}"]`).click();
    await page.getByText(`Termin: ${german(3)}`).waitFor();
    await page.getByRole('button', { name: 'Datum entfernen' }).click();
    expect(await date.inputValue()).toBe('');

    await fillTransfer('1.250');
    await page.locator('dd.big').getByText('1.250,00 EUR', { exact: true }).waitFor();
    // below the threshold of 2.000,00 €: the same reader decides that the app PIN is needed
    await page.getByText('Bei Beträgen unter 2.000,00 €', { exact: false }).waitFor();
    const pin = page.getByLabel('App-PIN bestätigen');
    await pin.fill(PIN);
    await pin.press('Enter');
    await page.getByRole('heading', { name: 'Überweisung erfolgreich' }).waitFor({ timeout: 30_000 });
    await page.getByRole('paragraph').filter({ hasText: '1.250,00 EUR an Erika Mustermann' }).waitFor();
    await page.getByText(/^Protokoll \(\d+ Schritte\)$/).waitFor();
    expect(await page.locator('details').textContent()).toContain('1.250,00 EUR an Erika Mustermann');
  });
});

describe('recipients', () => {
  it('keeps recipients with tags, filters by tag and starts a prefilled transfer', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await gotoScreen(page, env.backend, '/dashboard/transfer/recipients');
    await page.getByText('Noch keine Empfänger gespeichert.', { exact: false }).waitFor();
    for (const [name, iban, tags] of [
      ['Miete', 'DE75 5121 0800 1245 1261 99', 'monatlich, fix'],
      ['Telekom', RECIPIENT_IBAN, 'telefon']
    ]) {
      await page.getByRole('button', { name: '+ Neuer Empfänger' }).click();
      const dialog = page.getByRole('dialog', { name: 'Neuer Empfänger' });
      await dialog.getByLabel('Bezeichnung *').fill(name);
      await dialog.getByLabel('Empfänger-Name *').fill(`${name} Empfänger`);
      await dialog.getByLabel('IBAN *').fill(iban);
      await dialog.getByLabel('Standard-Betrag (EUR)').fill('12,50');
      await dialog.getByLabel('Tags (kommasepariert)').fill(tags);
      if (name === 'Telekom') await expectAccessible(page, 'Empfänger, Dialog');
      await dialog.getByRole('button', { name: 'Anlegen' }).click();
      await dialog.waitFor({ state: 'detached' });
    }
    await page.getByRole('cell', { name: 'DE75 5121 0800 1245 1261 99' }).waitFor();
    await page.getByLabel('Tag').selectOption('fix');
    await page.getByRole('cell', { name: 'Telekom', exact: true }).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Filter zurücksetzen' }).waitFor();
    await expectAccessible(page, 'Empfänger, Liste');

    await page.getByRole('button', { name: 'Überweisung an Miete starten' }).click();
    await page.waitForURL(/\/dashboard\/transfer\?/);
    await expect.poll(() => page.getByLabel('Empfänger-IBAN').inputValue()).toBe('DE75512108001245126199');
    expect(await page.getByLabel('Empfänger-Name').inputValue()).toBe('Miete Empfänger');
    expect(await page.getByLabel('Betrag (EUR)').inputValue()).toBe('12,50');
    expect(await page.getByLabel('An Konto').inputValue()).toBe('manual');
  });
});

describe('standing orders', () => {
  it('fetches, creates, changes and deletes a standing order with the app approval', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await connect(plainBank, false);
    await gotoScreen(page, env.backend, '/dashboard/standing-orders');
    await page.getByText('Noch keine Daueraufträge gesynct.', { exact: false }).waitFor();
    await page.getByRole('button', { name: /^↻ Girokonto/ }).click();
    await page.getByText('0 Daueraufträge fuer dieses Konto').waitFor({ timeout: 20_000 });
    await expectAccessible(page, 'Daueraufträge, Liste');

    await page.getByRole('button', { name: '+ Neuer Dauerauftrag' }).click();
    const create = page.getByRole('dialog', { name: 'Neuer Dauerauftrag' });
    await create.getByLabel('Name').fill('Vermieter GmbH');
    await create.getByLabel('IBAN').fill('DE75512108001245126199');
    await create.getByLabel('Betrag (EUR)').fill('850');
    await create.getByLabel('Ausführungstag').selectOption('3');
    await create.getByLabel('Erste Ausführung').fill(germanDay(1));
    await create.getByLabel('Verwendungszweck').fill('Miete');
    await expectAccessible(page, 'Daueraufträge, Anlegen');
    await create.getByRole('button', { name: 'Weiter →' }).click();
    await create.getByText('850,00 EUR', { exact: true }).waitFor();
    await create.getByRole('button', { name: 'Anlegen (TAN)' }).click();
    await page.getByText('Dauerauftrag angelegt').waitFor({ timeout: 40_000 });
    const row = page.getByRole('row', { name: /Vermieter GmbH/ });
    await row.getByText('850,00 €').waitFor();

    await row.getByRole('button', { name: 'Ändern' }).click();
    const change = page.getByRole('dialog', { name: 'Dauerauftrag ändern' });
    await change.getByLabel('Betrag (EUR)').fill('900');
    await change.getByRole('button', { name: 'Weiter →' }).click();
    await change.getByRole('button', { name: 'Ändern (TAN)' }).click();
    await page.getByText('Dauerauftrag geändert').waitFor({ timeout: 40_000 });
    await row.getByText('900,00 €').waitFor();

    await row.getByRole('button', { name: 'Löschen' }).click();
    const remove = page.getByRole('dialog', { name: 'Dauerauftrag löschen?' });
    await remove.getByText('900,00 € — monatlich').waitFor();
    await remove.getByRole('button', { name: 'Löschen (TAN)' }).click();
    await page.getByText('Dauerauftrag gelöscht').waitFor({ timeout: 40_000 });
    await page.getByText('Noch keine Daueraufträge gesynct.', { exact: false }).waitFor();
  });

  it('keeps an order every two months at the month end when only its amount changes', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await connect(plainBank, false);
    await gotoScreen(page, env.backend, '/dashboard/standing-orders');
    await page.getByText('Noch keine Daueraufträge gesynct.', { exact: false }).waitFor();

    await page.getByRole('button', { name: '+ Neuer Dauerauftrag' }).click();
    const create = page.getByRole('dialog', { name: 'Neuer Dauerauftrag' });
    // the browser's own check of a required field speaks German
    await create.getByRole('button', { name: 'Weiter →' }).click();
    expect(await create.getByLabel('Name').evaluate((el: HTMLInputElement) => el.validationMessage)).toBe(
      'Bitte dieses Feld ausfüllen.'
    );
    await create.getByLabel('Name').fill('Steuerkanzlei Klein');
    await create.getByLabel('IBAN').fill('DE75512108001245126199');
    await create.getByLabel('Betrag (EUR)').fill('250.500');
    await create.getByLabel('Frequenz').selectOption({ label: 'Alle 2 Monate' });
    await create.getByLabel('Ausführungstag').selectOption({ label: 'Monatsende' });
    await create.getByLabel('Erste Ausführung').fill(germanDay(2));
    await create.getByRole('button', { name: 'Weiter →' }).click();
    // "250.500" is two hundred fifty thousand five hundred: the review shows what would be sent
    await create.getByText('250.500,00 EUR', { exact: true }).waitFor();
    await create.getByRole('button', { name: '← Zurück' }).click();
    await create.getByLabel('Betrag (EUR)').fill('250,5');
    await create.getByRole('button', { name: 'Weiter →' }).click();
    await create.getByText('250,50 EUR', { exact: true }).waitFor();
    await create.getByText('Alle 2 Monate am Monatsende').waitFor();
    await create.getByRole('button', { name: 'Anlegen (TAN)' }).click();
    await page.getByText('Dauerauftrag angelegt').waitFor({ timeout: 40_000 });
    const row = page.getByRole('row', { name: /Steuerkanzlei Klein/ });
    await row.getByText('250,50 €').waitFor();
    await row.getByText('alle 2 Monate', { exact: false }).waitFor();
    await row.getByText('am Monatsende').waitFor();

    await row.getByRole('button', { name: 'Ändern' }).click();
    const change = page.getByRole('dialog', { name: 'Dauerauftrag ändern' });
    expect(await change.getByLabel('Betrag (EUR)').inputValue()).toBe('250,50');
    expect(await change.getByLabel('Frequenz').locator('option:checked').textContent()).toBe('Alle 2 Monate');
    await change.getByLabel('Betrag (EUR)').fill('1.250');
    await change.getByRole('button', { name: 'Weiter →' }).click();
    await change.getByText('1.250,00 EUR', { exact: true }).waitFor();
    await change.getByText('Alle 2 Monate am Monatsende').waitFor();
    await change.getByRole('button', { name: 'Ändern (TAN)' }).click();
    await page.getByText('Dauerauftrag geändert').waitFor({ timeout: 40_000 });

    // what the bank now holds, fetched anew
    await page.getByRole('button', { name: /^↻ Girokonto/ }).click();
    await page.getByText('1 Daueraufträge fuer dieses Konto').waitFor({ timeout: 20_000 });
    await row.getByText('1.250,00 €').waitFor();
    await row.getByText('alle 2 Monate', { exact: false }).waitFor();
    await row.getByText('am Monatsende').waitFor();
  });
});
