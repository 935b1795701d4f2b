// The first start on an empty installation: the guided start, the built-in demo bank
// tried end to end (sync with the demo TAN), and the demo removed again.
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage } from './support/session';

// A fresh installation has no FinTS product registration; the demo bank needs none.
delete process.env.ZV_FINTS_PRODUCT_ID;

// a real bank's statement of one account, with its owner and bank named
const CAMT_SAMPLE = fileURLToPath(
  new URL('../../../shared/fixtures/camt/viafintech-camt_parser-053/valid_example.xml', import.meta.url)
);
const CAMT_IBAN = 'DE14740618130000033626';

let page: Page;

const env = usePageTests(async (backend) => {
  await configure(backend);
});

afterEach(async () => {
  if (page && !page.isClosed()) expect(await page.locator('.toast.error').allInnerTexts()).toEqual([]);
});

describe('first start', () => {
  it('tries the demo bank from the overview, syncs it with the demo TAN and removes it again', async () => {
    page = await loginThroughPage(env.context, env.backend);
    const guided = page.getByRole('region', { name: 'Willkommen bei Zentavo' });
    await guided.getByRole('button', { name: 'Bank verbinden' }).waitFor();
    await expectAccessible(page, 'Übersicht beim ersten Start');

    await guided.getByRole('button', { name: 'Ohne Bank ausprobieren' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Abruf: Demo-Bank' }).waitFor();
    await dialog.getByText('🔐 Freigabe / TAN erforderlich').waitFor();
    await dialog.getByText(/Demo-TAN: 123456/).waitFor();
    await dialog.getByLabel('TAN', { exact: true }).fill('123456');
    await dialog.getByRole('button', { name: 'Senden' }).click();
    await dialog.getByTestId('sync-status').getByText('Fertig').waitFor({ timeout: 30_000 });
    const saved = await dialog.getByText(/neue Buchungen gespeichert\./).innerText();
    expect(Number(saved.split(' ')[0])).toBeGreaterThan(0);
    await dialog.getByRole('button', { name: 'Schließen' }).click();
    await dialog.waitFor({ state: 'detached' });

    // everything of the demo says so: the banner, each account, the connection
    await page.getByText('Demo-Bank aktiv').waitFor();
    const accounts = page.getByRole('complementary', { name: 'Konten' });
    await accounts.getByText('Girokonto').waitFor();
    expect(await accounts.locator('.demo-badge').count()).toBe(2);
    await guided.waitFor({ state: 'detached' });
    await page.getByRole('link', { name: /Banken/ }).click();
    const card = page.getByTestId('bank-card');
    await card.getByText('Demo-Bank').waitFor();
    await card.locator('.demo-badge').waitFor();
    await expectAccessible(page, 'Banken mit Demo-Bank');

    await card.getByRole('button', { name: 'Demo entfernen' }).click();
    const confirm = page.getByRole('dialog', { name: 'Demo entfernen' });
    await confirm.getByText(/echten Bank-Zugänge bleiben unberührt/).waitFor();
    await confirm.getByRole('button', { name: 'Demo entfernen' }).click();
    await page.getByText(/Konten und \d+ Buchungen der Demo gelöscht/).waitFor();
    await page.getByText('Noch keine Bank-Zugänge angelegt.').waitFor();
    await page.getByText('Demo-Bank aktiv').waitFor({ state: 'detached' });
    await accounts.getByText('Girokonto').waitFor({ state: 'detached' });

    await page.getByRole('link', { name: /Übersicht/ }).click();
    await page.getByRole('region', { name: 'Willkommen bei Zentavo' }).waitFor();
  });

  it('opens the form for a new connection from "Bank verbinden"', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await page.getByRole('region', { name: 'Willkommen bei Zentavo' }).getByRole('button', { name: 'Bank verbinden' }).click();
    await page.getByRole('form', { name: 'Neuer Bank-Zugang' }).waitFor();
  });

  it('imports a CAMT file from the overview into an account made from the file', async () => {
    page = await loginThroughPage(env.context, env.backend);
    const guided = page.getByRole('region', { name: 'Willkommen bei Zentavo' });
    await guided.getByRole('button', { name: 'CAMT-Datei importieren' }).click();

    const dialog = page.getByRole('dialog', { name: 'CAMT-Datei importieren' });
    await dialog.getByLabel('Datei').setInputFiles(CAMT_SAMPLE);
    await dialog.getByRole('button', { name: 'Importieren' }).click();
    await dialog.getByText('4 neue Buchungen aus valid_example.xml übernommen.').waitFor();
    const imported = dialog.getByRole('list', { name: 'Importierte Konten' });
    expect(await imported.innerText()).toContain('VR-Bank Rottal-Inn eG');
    expect(await imported.innerText()).toContain('Konto neu angelegt · 4 neue Buchungen');

    // the account list and the overview take the new account at once
    const accounts = page.getByRole('complementary', { name: 'Konten' });
    await accounts.getByText(CAMT_IBAN).first().waitFor();
    await guided.waitFor({ state: 'detached' });

    await dialog.getByRole('button', { name: 'Buchungen ansehen' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByText('R CKBUCHUNG').first().waitFor();
  });

  it('tries another TAN method of the demo bank: photoTAN chosen like for a real bank', async () => {
    page = await loginThroughPage(env.context, env.backend);
    await page.getByRole('region', { name: 'Willkommen bei Zentavo' }).getByRole('button', { name: 'Ohne Bank ausprobieren' }).click();
    let dialog = page.getByRole('dialog');
    await dialog.getByLabel('TAN', { exact: true }).fill('123456');
    await dialog.getByRole('button', { name: 'Senden' }).click();
    await dialog.getByTestId('sync-status').getByText('Fertig').waitFor({ timeout: 30_000 });
    await dialog.getByRole('button', { name: 'Schließen' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await page.getByTestId('demo-tan-methods').innerText()).toContain('919 photoTAN');

    await page.getByRole('link', { name: /Banken/ }).click();
    const card = page.getByTestId('bank-card');
    await card.getByRole('button', { name: '✎ Bearbeiten' }).click();
    const edit = page.getByRole('dialog', { name: 'Bank bearbeiten: Demo-Bank' });
    await edit.getByLabel('TAN-Verfahren').selectOption('919');
    await edit.getByRole('button', { name: 'Speichern' }).click();
    await edit.waitFor({ state: 'detached' });

    await card.getByRole('button', { name: 'Abrufen' }).click();
    dialog = page.getByRole('dialog');
    await dialog.getByRole('img', { name: 'TAN-Grafik der Bank (photoTAN)' }).waitFor();
    await dialog.getByLabel('TAN', { exact: true }).fill('123456');
    await dialog.getByRole('button', { name: 'Senden' }).click();
    await dialog.getByTestId('sync-status').getByText('Fertig').waitFor({ timeout: 30_000 });
  });
});
