// Backup from the settings and restore from the login screen, against the real backend.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { PIN, configure, loginThroughPage } from './support/session';
import { pageCall, seedBookings } from './bookkeeping-support';

const env = usePageTests(async (backend) => {
  await configure(backend);
  seedBookings(backend, {
    banks: [{ name: 'Sparkasse Test', accounts: [{ label: 'Geschäftskonto' }] }],
    transactions: [{ account: 0, days_ago: 2, amount: -84.5, counterparty: 'Stromio GmbH', purpose: 'Abschlag' }]
  });
});

const count = async (page: import('playwright-core').Page) =>
  (await pageCall<{ count: number }>(page, 'GET', '/transactions/stats')).count;

describe('backup and restore', () => {
  it('downloads an encrypted backup and restores it from the login screen; a wrong password changes nothing', async () => {
    const page = await loginThroughPage(env.context, env.backend);
    await pageCall(page, 'PUT', '/auth/profile', { holder_name: 'Vor der Sicherung' });
    await page.getByRole('link', { name: /Einstellungen/ }).click();
    const card = page.locator('section', { has: page.getByRole('heading', { name: 'Datensicherung' }) });
    const form = card.getByRole('form', { name: 'Sicherung erstellen' });
    await form.getByLabel('Sicherungs-Passwort (mindestens 8 Zeichen)').fill('kurz');
    await form.getByLabel('Sicherungs-Passwort wiederholen').fill('kurz');
    await form.getByRole('button', { name: '⬇ Sicherung herunterladen' }).click();
    await form.getByText('Das Passwort muss mindestens 8 Zeichen haben.').waitFor();
    await form.getByLabel('Sicherungs-Passwort (mindestens 8 Zeichen)').fill('Urlaub-2026');
    await form.getByLabel('Sicherungs-Passwort wiederholen').fill('Urlaub-2026');
    const download = page.waitForEvent('download');
    await form.getByRole('button', { name: '⬇ Sicherung herunterladen' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^zentavo-sicherung-\d{4}-\d{2}-\d{2}-\d{6}\.zvbackup$/);
    const saved = join(mkdtempSync(join(tmpdir(), 'zv-backup-')), file.suggestedFilename());
    await file.saveAs(saved);
    await page.getByText('Sicherung erstellt').waitFor();
    await expectAccessible(page, 'Einstellungen mit Datensicherung');

    // a change after the backup is gone after the restore
    await pageCall(page, 'PUT', '/auth/profile', { holder_name: 'Nach der Sicherung' });
    await page.locator('main').getByRole('button', { name: 'Abmelden' }).click();
    await page.waitForURL(`${env.backend.url}/login`);

    await page.getByRole('button', { name: 'Aus einer Sicherung wiederherstellen…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Aus Sicherung wiederherstellen' });
    expect((await dialog.getByRole('note').innerText()).replace(/\s+/g, ' ')).toContain(
      'Alle Daten dieser Installation (Buchungen, Regeln, Bank-Zugänge, Einstellungen) werden durch den Stand der Sicherung ersetzt.'
    );
    await dialog.getByLabel('Sicherungsdatei').setInputFiles(saved);
    await dialog.getByLabel('Passwort der Sicherung').fill('falsch-falsch');
    await dialog.getByLabel('App-PIN dieser Installation').fill(PIN);
    const restore = dialog.getByRole('button', { name: 'Wiederherstellen' });
    expect(await restore.isDisabled()).toBe(true); // the warning is not yet confirmed
    await dialog.getByLabel('Ich habe verstanden, dass die jetzigen Daten ersetzt werden.').check();
    await expectAccessible(page, 'Wiederherstellen-Dialog');
    await restore.click();
    await dialog.getByText('Das Passwort ist falsch oder die Datei ist beschädigt. Es wurde nichts verändert.').waitFor();

    const damaged = `${saved}.kaputt`;
    writeFileSync(damaged, 'keine Sicherung');
    await dialog.getByLabel('Sicherungsdatei').setInputFiles(damaged);
    await dialog.getByLabel('Passwort der Sicherung').fill('Urlaub-2026');
    await restore.click();
    await dialog.getByText(/Es wurde nichts verändert/).waitFor();

    await dialog.getByLabel('Sicherungsdatei').setInputFiles(saved);
    await restore.click();
    await page.getByText('Sicherung wiederhergestellt').waitFor();
    await dialog.waitFor({ state: 'detached' });
    await page.getByPlaceholder('PIN').fill(PIN);
    await page.getByPlaceholder('PIN').press('Enter');
    await page.waitForURL(`${env.backend.url}/dashboard`);
    expect(await count(page)).toBe(1);
    expect((await pageCall<{ holder_name: string }>(page, 'GET', '/auth/profile')).holder_name).toBe('Vor der Sicherung');
  });
});
