// The transactions screen and the booking detail dialog in Chromium against the real backend.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dateFrom } from '../../web/lib/bookkeeping/transaction-filters';
import { type Seeded, gotoScreen, pageCall, recordDialogs, seedBookings, startCaldav } from './bookkeeping-support';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, recordApiRequests } from './support/session';

const STROM_IBAN = 'DE02120300000000202051';

let seeded: Seeded;

const env = usePageTests(async (backend) => {
  await configure(backend);
  seeded = seedBookings(backend, {
    banks: [
      {
        name: 'Sparkasse Test',
        accounts: [{ label: 'Geschäftskonto', holder_name: 'Erika Muster' }, { label: 'Privatkonto', scope: 'private' }]
      }
    ],
    transactions: [
      {
        account: 0, days_ago: 2, amount: -84.5, counterparty: 'Stromio GmbH', purpose: 'Abschlag Dezember\nKundennr 4711',
        counterparty_iban: STROM_IBAN, end_to_end_id: 'E2E-4711', mandate_id: 'MANDAT-9', fints_id: 'FINTS-1'
      },
      { account: 0, days_ago: 3, amount: 1200, counterparty: 'Kunde AG', purpose: 'Rechnung 17' },
      { account: 0, days_ago: 5, amount: -20, counterparty: 'Stromio GmbH', purpose: 'Nachzahlung' },
      {
        account: 1, days_ago: 40, amount: -45.99, counterparty: 'Telekom', purpose: 'Mobilfunk',
        category: 'Telefon und Internet', reviewed: true
      },
      { account: 1, days_ago: 41, amount: 0, counterparty: null, purpose: 'Nullbuchung' },
      { account: 0, days_ago: 70, amount: -12, counterparty: '   ', purpose: 'Gebühr', category: 'Porto', reviewed: true },
      { account: 0, days_ago: 200, amount: -30, counterparty: 'Altbuchung', purpose: 'lange her' }
    ]
  });
});

const cat = (name: string) => seeded.categories[name];
const txId = (index: number) => seeded.transaction_ids[index];

async function openTransactions(query = ''): Promise<Page> {
  const page = await loginThroughPage(env.context, env.backend);
  await gotoScreen(page, env.backend, `/dashboard/transactions${query}`);
  await page.getByRole('heading', { name: 'Buchungen' }).waitFor();
  return page;
}

/** The row of a booking, found by its name and amount. */
function row(page: Page, counterparty: string, amount: string) {
  return page.locator('.vlist .row').filter({ hasText: counterparty }).filter({ hasText: amount });
}

const names = (page: Page) => page.locator('.vlist .row .name').allTextContents();

/** Einnahmen, Ausgaben, Saldo, Buchungen. */
async function summary(page: Page): Promise<string[]> {
  return (await page.locator('.summary .value').allTextContents()).slice(0, 4);
}

/** The categories a row offers, read from its opened choice, which is closed again. */
async function offered(page: Page, target: ReturnType<typeof row>): Promise<string[]> {
  await target.locator('.light').click();
  const options = page.getByRole('listbox', { name: 'Kategorien' }).getByRole('option');
  await options.first().waitFor();
  const texts = (await options.allTextContents()).map((t) => t.trim());
  await page.keyboard.press('Escape');
  return texts;
}

async function choose(page: Page, target: ReturnType<typeof row>, category: string): Promise<void> {
  await target.locator('.light').click();
  await page.getByRole('listbox', { name: 'Kategorien' }).getByRole('option', { name: category, exact: true }).click();
}

const chosen = (target: ReturnType<typeof row>) => target.locator('.light .chosen').textContent();

/** The list loads of this screen: each asks for the first screen of rows (the overview's short list asks for fewer). */
function listRequests(requests: { method: string; path: string }[]): string[] {
  return requests
    .filter((r) => r.method === 'GET' && r.path.startsWith('/transactions?') && r.path.endsWith('limit=50'))
    .map((r) => r.path.slice(14));
}

async function waitForList(page: Page): Promise<void> {
  await page.waitForFunction(() => !document.querySelector('main')?.textContent?.includes('Lade…'));
}

describe('review', () => {
  it('categorising removes the row in "Zu kontieren"; "— wählen —" opens it again', async () => {
    const page = await loginThroughPage(env.context, env.backend);
    const requests = recordApiRequests(page);
    await gotoScreen(page, env.backend, '/dashboard/transactions');
    await waitForList(page);

    expect(listRequests(requests)).toEqual([`reviewed=false&date_from=${dateFrom(90, new Date())}&limit=50`]);
    // Open bookings within 90 days, newest month first.
    expect(await names(page)).toEqual(['Stromio GmbH', 'Kunde AG', 'Stromio GmbH', '—']);
    await expectAccessible(page, 'Buchungen, Zu kontieren');
    expect(await summary(page)).toEqual(['1.200,00 €', '-104,50 €', '1.095,50 €', '4'].map((t) => t.replace(' ', '\u00a0')));
    const amounts = page.locator('.vlist .row .amount');
    expect(await amounts.evaluateAll((cells) => cells.map((c) => c.className.includes('amount-pos')))).toEqual([
      false, true, false, false
    ]);

    // Eligibility: the private zero booking is offered private and "both" expense categories only.
    const zeroOptions = await offered(page, row(page, 'Nullbuchung', '0,00'));
    expect(zeroOptions[0]).toBe('— wählen —');
    expect(zeroOptions).toContain('Lebensmittel');
    expect(zeroOptions).toContain('Umbuchung');
    expect(zeroOptions).not.toContain('Gehalt');
    expect(zeroOptions).not.toContain('Porto');
    const incomeOptions = await offered(page, row(page, 'Kunde AG', '1.200,00'));
    expect(incomeOptions).toContain('Umsatzerlöse 19 % USt');
    expect(incomeOptions).not.toContain('Porto');

    const patched = page.waitForRequest((r) => r.method() === 'PATCH');
    await choose(page, row(page, 'Stromio GmbH', '-84,50'), 'Strom, Gas, Wasser');
    expect((await patched).postDataJSON()).toEqual({ category_id: cat('Strom, Gas, Wasser'), reviewed: true });
    await row(page, 'Stromio GmbH', '-84,50').waitFor({ state: 'detached' });
    expect(await summary(page)).toEqual(['1.200,00 €', '-20,00 €', '1.180,00 €', '3'].map((t) => t.replace(' ', '\u00a0')));

    await page.getByRole('button', { name: 'Alle', exact: true }).click();
    await row(page, 'Stromio GmbH', '-84,50').waitFor();
    expect(listRequests(requests).at(-1)).toBe(`date_from=${dateFrom(90, new Date())}&limit=50`);
    expect(await chosen(row(page, 'Stromio GmbH', '-84,50'))).toBe('Strom, Gas, Wasser');
    // A business category on the private account is kept but not shown as chosen.
    expect(await chosen(row(page, 'Telekom', '-45,99'))).toBe('keine Auswahl');
    await expectAccessible(page, 'Buchungen, Alle');

    const reopened = page.waitForResponse((r) => r.request().method() === 'PATCH');
    await choose(page, row(page, 'Stromio GmbH', '-84,50'), '— wählen —');
    const answer = await reopened;
    expect(answer.request().postDataJSON()).toEqual({ category_id: null, reviewed: false });
    expect(await answer.json()).toMatchObject({ category_id: null, reviewed: false });
    // In "Alle" the row stays.
    expect(await row(page, 'Stromio GmbH', '-84,50').count()).toBe(1);

    await page.getByRole('button', { name: 'Zu kontieren' }).click();
    await waitForList(page);
    await row(page, 'Stromio GmbH', '-84,50').waitFor();
    expect(await page.locator('.vlist .row .name').count()).toBe(4);
  });

  it('filters and the search send the right query; the account selection narrows the list', async () => {
    const page = await openTransactions('?filter=all');
    const requests = recordApiRequests(page);
    await waitForList(page);
    expect(await page.getByRole('button', { name: 'Alle', exact: true }).getAttribute('aria-pressed')).toBe('true');

    // A burst of typing sends one request after the pause, with the trimmed text.
    await page.getByPlaceholder('Suche Empfänger / Verwendungszweck…').pressSequentially('  strom ', { delay: 40 });
    await expect.poll(() => listRequests(requests).length).toBe(1);
    await page.waitForTimeout(400);
    expect(listRequests(requests)).toEqual([`q=strom&date_from=${dateFrom(90, new Date())}&limit=50`]);
    await expect.poll(() => names(page)).toEqual(['Stromio GmbH', 'Stromio GmbH']);

    const searched = listRequests(requests).length;
    await page.getByPlaceholder('Suche Empfänger / Verwendungszweck…').fill('   ');
    await page.getByLabel('Zeitraum').selectOption({ label: 'Alle' });
    // one load for the period at once, one for the search text after its pause
    await expect.poll(() => listRequests(requests).slice(searched)).toEqual(['limit=50', 'limit=50']);
    await expect.poll(() => page.locator('.vlist .row .name').count()).toBe(7);
    expect(await page.locator('.vlist .month:not(.pinned) .month-label').first().textContent()).toMatch(/^\S+ \d{4} · \d+$/);

    // Direction and "without category" filter the loaded rows; the list is not asked for again.
    const loads = listRequests(requests).length;
    await page.getByLabel('Richtung').selectOption({ label: 'Nur Eingang' });
    await expect.poll(() => names(page)).toEqual(['Kunde AG']);
    await page.getByLabel('Richtung').selectOption({ label: 'Nur Ausgang' });
    await expect.poll(() => page.locator('.vlist .row .name').count()).toBe(5); // the zero booking passes neither
    await expect.poll(() => summary(page).then((s) => s[3])).toBe('5');
    await page.getByLabel('Richtung').selectOption({ label: 'Ein- + Ausgang' });

    await page.getByLabel('Kategorie-Filter').selectOption({ label: '— Ohne Kategorie' });
    await expect.poll(() => page.locator('.vlist .row .name').count()).toBe(5);
    expect(listRequests(requests).length).toBe(loads);
    await page.getByLabel('Kategorie-Filter').selectOption({ label: 'Porto' });
    await expect.poll(() => listRequests(requests).at(-1)).toBe(`category_id=${cat('Porto')}&limit=50`);
    await expect.poll(() => names(page)).toEqual(['—']);
    await page.getByLabel('Kategorie-Filter').selectOption({ label: 'Alle Kategorien' });

    // The account list selects; the banner names the selection and resets it.
    const [business, privat] = seeded.account_ids;
    await page.locator('[data-account-id] button.select', { hasText: 'Privatkonto' }).click();
    await page.getByText('Konto-Filter: Privatkonto').waitFor();
    await expect.poll(() => listRequests(requests).at(-1)).toBe(`account_ids=${privat}&limit=50`);
    await page.locator('[data-account-id] button.select', { hasText: 'Geschäftskonto' }).click({ modifiers: ['Control'] });
    await page.getByText('Konto-Filter: 2 Konten').waitFor();
    await expect.poll(() => listRequests(requests).at(-1)).toBe(`account_ids=${privat}&account_ids=${business}&limit=50`);
    await page.getByRole('button', { name: '✕ Alle Konten' }).click();
    await expect.poll(() => listRequests(requests).at(-1)).toBe('limit=50');
    expect(await page.getByText('Konto-Filter:').count()).toBe(0);
  });

  it('downloads every booking of the filter as CSV and as an Excel workbook', async () => {
    const page = await openTransactions('?filter=all');
    await waitForList(page);
    await page.getByLabel('Zeitraum').selectOption({ label: 'Alle' });
    await page.getByLabel('Richtung').selectOption({ label: 'Nur Ausgang' });
    await page.getByPlaceholder('Suche Empfänger / Verwendungszweck…').fill('strom');
    await expect.poll(() => names(page)).toEqual(['Stromio GmbH', 'Stromio GmbH']);

    async function fetchDownload(label: string): Promise<{ name: string; body: Buffer }> {
      const download = page.waitForEvent('download');
      await page.getByRole('link', { name: label }).click();
      const file = await download;
      const chunks: Buffer[] = [];
      for await (const chunk of (await file.createReadStream())!) chunks.push(chunk as Buffer);
      return { name: file.suggestedFilename(), body: Buffer.concat(chunks) };
    }

    const csv = await fetchDownload('⬇ CSV');
    expect(csv.name).toMatch(/^buchungen-\d{4}-\d{2}-\d{2}\.csv$/);
    const lines = csv.body.toString('utf-8').replace(/^\uFEFF/, '').trimEnd().split('\r\n');
    expect(lines).toHaveLength(3);
    expect(lines.slice(1).map((line) => line.split(';').slice(4, 5).concat(line.split(';').slice(-3, -2)))).toEqual([
      ['Stromio GmbH', '-84,50'],
      ['Stromio GmbH', '-20,00']
    ]);

    const xlsx = await fetchDownload('⬇ Excel');
    expect(xlsx.name).toMatch(/\.xlsx$/);
    expect(xlsx.body.subarray(0, 2).toString()).toBe('PK');
  });

  it('makes a rule from a row: OK applies it to open bookings and reloads, Cancel only creates it', async () => {
    const page = await openTransactions('?filter=all');
    const requests = recordApiRequests(page);
    const dialogs = recordDialogs(page, [true, false]);
    await waitForList(page);
    const ruleButton = (counterparty: string, amount: string) =>
      row(page, counterparty, amount).getByTitle('Regel aus dieser Buchung erzeugen');

    // Only categorised rows with a name offer the button; a name of blanks is refused.
    expect(await ruleButton('Kunde AG', '1.200,00').count()).toBe(0);
    await ruleButton('Gebühr', '-12,00').click();
    await expect.poll(() => dialogs).toEqual([{ type: 'alert', message: 'Keine Empfängerbezeichnung vorhanden.' }]);

    await choose(page, row(page, 'Stromio GmbH', '-84,50'), 'Strom, Gas, Wasser');
    const created = page.waitForResponse((r) => r.url().includes('/api/rules?'));
    await ruleButton('Stromio GmbH', '-84,50').click();
    const answer = await created;
    expect(new URL(answer.url()).search).toBe('?apply_to=unreviewed');
    expect(answer.request().postDataJSON()).toEqual({
      pattern: 'Stromio GmbH', field: 'counterparty', category_id: cat('Strom, Gas, Wasser'), priority: 100
    });
    const { applied } = await answer.json();
    expect(applied).toBe(1); // the other open Stromio booking
    await expect.poll(() => dialogs.length).toBe(3);
    expect(dialogs.slice(1)).toEqual([
      {
        type: 'confirm',
        message:
          'Regel anlegen: Empfänger enthält „Stromio GmbH" → Kategorie Strom, Gas, Wasser\n\n' +
          'OK = auch rückwirkend auf unkontierte Buchungen anwenden\nAbbrechen = nur für zukünftige Abrufe'
      },
      { type: 'alert', message: 'Regel angelegt. 1 weitere Buchungen zugewiesen.' }
    ]);
    // The list was loaded again and shows the rule's work.
    await expect.poll(() => chosen(row(page, 'Stromio GmbH', '-20,00'))).toBe('Strom, Gas, Wasser');
    const postIndex = requests.findIndex((r) => r.method === 'POST' && r.path.startsWith('/rules'));
    expect(requests.slice(postIndex).some((r) => r.method === 'GET' && r.path.startsWith('/transactions?'))).toBe(true);

    // Cancel still creates the rule, for future bookings only, and does not reload.
    await choose(page, row(page, 'Kunde AG', '1.200,00'), 'Umsatzerlöse 19 % USt');
    const loadsBefore = listRequests(requests).length;
    const second = page.waitForResponse((r) => r.url().includes('/api/rules?'));
    await ruleButton('Kunde AG', '1.200,00').click();
    expect(new URL((await second).url()).search).toBe('?apply_to=none');
    await expect.poll(() => dialogs.at(-1)).toEqual({ type: 'alert', message: 'Regel angelegt.' });
    await page.waitForTimeout(300);
    expect(listRequests(requests).length).toBe(loadsBefore);
    const rules = (await (await page.request.get(`${env.backend.url}/api/rules`)).json()) as { pattern: string }[];
    expect(rules.map((r) => r.pattern)).toEqual(['Stromio GmbH', 'Kunde AG']);
  });
});

describe('detail dialog', () => {
  it('shows every fact of the booking, downloads the proof and closes on Escape and the backdrop', async () => {
    const page = await openTransactions('?filter=all');
    await waitForList(page);
    await page.getByRole('button', { name: /Stromio GmbH/ }).first().click();
    const dialog = page.getByRole('dialog', { name: `Buchung #${txId(0)}` });
    await dialog.getByRole('heading', { name: `Buchung #${txId(0)}` }).waitFor();
    await expectAccessible(page, 'Buchungen, Detaildialog');

    expect(await dialog.locator('.amount').textContent()).toBe('\u2212 84,50 €');
    expect(await dialog.locator('.amount').getAttribute('class')).toContain('amount-neg');
    const accountBox = (await dialog.locator('.account').innerText()).split('\n');
    expect(accountBox).toEqual(['KONTO', 'Geschäftskonto — Sparkasse Test', seeded.account_ibans[0], 'Inhaber: Erika Muster']);
    const facts = await dialog.locator('.facts tr').evaluateAll((rows) =>
      rows.map((r) => [r.querySelector('th')?.textContent?.trim(), (r.querySelector('td') as HTMLElement)?.innerText.trim()])
    );
    const booked = new Date(Date.now() - 2 * 86_400_000);
    const german = `${String(booked.getDate()).padStart(2, '0')}.${String(booked.getMonth() + 1).padStart(2, '0')}.${booked.getFullYear()}`;
    expect(facts).toEqual([
      ['Buchungsdatum', german],
      ['Wertstellung', german],
      ['Empfänger', 'Stromio GmbH'],
      ['Empfänger-IBAN', STROM_IBAN],
      ['Verwendungszweck', 'Abschlag Dezember\nKundennr 4711'],
      ['End-to-End-ID', 'E2E-4711'],
      ['Mandats-ID', 'MANDAT-9'],
      ['Kategorie', '— nicht kontiert —'],
      ['Reviewed', 'nein'],
      ['Quell-ID (FinTS)', 'FINTS-1']
    ]);

    const download = page.waitForEvent('download');
    await dialog.getByRole('button', { name: '📄 Nachweis (PDF)' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe(`buchung-${txId(0)}.pdf`);
    const chunks: Buffer[] = [];
    for await (const chunk of (await file.createReadStream())!) chunks.push(chunk as Buffer);
    expect(Buffer.concat(chunks).subarray(0, 5).toString()).toBe('%PDF-');

    await dialog.locator('.facts').click(); // inside the box: stays open
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // A categorised, reviewed booking: SKR03 account and where the category came from.
    await row(page, 'Telekom', '-45,99').locator('.open').click();
    const second = page.getByRole('dialog', { name: `Buchung #${txId(3)}` });
    await second.getByText('Reviewed').waitFor();
    expect((await second.locator('tr', { hasText: 'Kategorie' }).locator('td').innerText()).trim()).toBe(
      'Telefon und Internet (SKR03 4920) via manuell'
    );
    expect(await second.locator('tr', { hasText: 'Reviewed' }).locator('td').textContent()).toBe('✓ ja');
    await page.mouse.click(5, 400); // the dimmed backdrop
    await second.waitFor({ state: 'detached' });
  });

  it('creates appointments in a real CalDAV calendar; the calendar select appears with a second calendar', async () => {
    env.expectErrorToasts('Anmeldung am Kalender-Server fehlgeschlagen');
    const caldav = await startCaldav();
    try {
      caldav.makeCalendar('Privat');
      const page = await openTransactions('?filter=all');
      await pageCall(page, 'PUT', '/auth/caldav', { url: caldav.url, user: caldav.user, password: caldav.password });
      await waitForList(page);
      await page.getByRole('button', { name: /Stromio GmbH/ }).first().click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('button', { name: '📅 Termin anlegen' }).click();
      await dialog.getByRole('heading', { name: 'Termin im Kalender anlegen' }).waitFor();
      await page.waitForResponse((r) => r.url().endsWith('/api/transactions/calendars'));
      await expectAccessible(page, 'Buchungen, Detaildialog, Termin');

      const booked = new Date(Date.now() - 2 * 86_400_000);
      const day = `${String(booked.getDate()).padStart(2, '0')}.${String(booked.getMonth() + 1).padStart(2, '0')}.${booked.getFullYear()}`;
      expect(await dialog.getByLabel('Titel').inputValue()).toBe('Stromio GmbH — -84,50 €');
      expect(await dialog.getByLabel('Beschreibung').inputValue()).toBe(
        `Abschlag Dezember\nKundennr 4711\nIBAN: ${STROM_IBAN}\nBuchung am ${day}`
      );
      // shown the German way, sent as an ISO date
      const date = (await dialog.getByLabel('Datum').inputValue()).split('.').reverse().join('-');
      // One calendar: no select, and no duration while there is no time.
      expect(await dialog.getByLabel('Kalender').count()).toBe(0);
      expect(await dialog.getByLabel('Dauer (Min)').count()).toBe(0);

      const allDay = page.waitForRequest((r) => r.url().endsWith('/calendar-event'));
      await dialog.getByRole('button', { name: 'Termin anlegen' }).click();
      expect((await allDay).postDataJSON()).toEqual({
        title: 'Stromio GmbH — -84,50 €',
        description: `Abschlag Dezember\nKundennr 4711\nIBAN: ${STROM_IBAN}\nBuchung am ${day}`,
        date, time: null, duration_minutes: 30, recurrence: 'none', alarm: 'none', calendar_name: 'Privat'
      });
      await page.getByText('Termin im Kalender angelegt.').waitFor();
      await dialog.getByRole('heading', { name: `Buchung #${txId(0)}` }).waitFor();
      expect(caldav.events('Privat')).toMatchObject([{ summary: 'Stromio GmbH — -84,50 €', start: date, rrule: null, alarm_minutes: null }]);

      // A second calendar: the select offers both; a timed, monthly appointment with an alarm goes to the chosen one.
      caldav.makeCalendar('Geschäft');
      await dialog.getByRole('button', { name: '📅 Termin anlegen' }).click();
      await dialog.getByLabel('Kalender').waitFor();
      expect((await dialog.getByLabel('Kalender').locator('option').allTextContents()).sort()).toEqual(['Geschäft', 'Privat']);
      await dialog.getByLabel('Kalender').selectOption('Geschäft');
      await dialog.getByLabel('Titel').fill('Abschlag prüfen');
      await dialog.getByLabel('Uhrzeit (leer = ganztägig)').fill('14:30');
      await dialog.getByLabel('Dauer (Min)').fill('45');
      await dialog.getByLabel('Wiederholung').selectOption({ label: 'Monatlich' });
      await dialog.getByLabel('Erinnerung').selectOption({ label: '1 Stunde vorher' });
      const timed = page.waitForRequest((r) => r.url().endsWith('/calendar-event'));
      await dialog.getByRole('button', { name: 'Termin anlegen' }).click();
      expect((await timed).postDataJSON()).toMatchObject({
        title: 'Abschlag prüfen', time: '14:30', duration_minutes: 45, recurrence: 'monthly', alarm: '60', calendar_name: 'Geschäft'
      });
      await dialog.getByRole('heading', { name: `Buchung #${txId(0)}` }).waitFor();
      const [event] = caldav.events('Geschäft');
      expect(event).toMatchObject({ summary: 'Abschlag prüfen', rrule: 'FREQ=MONTHLY', alarm_minutes: -60 });
      expect(event.start.startsWith(`${date}T14:30:00`)).toBe(true);
      expect(event.end!.startsWith(`${date}T15:15:00`)).toBe(true);

      // A server that refuses: the form shows the backend's message and keeps the values.
      await pageCall(page, 'PUT', '/auth/caldav', { url: caldav.url, user: caldav.user, password: 'falsch' });
      await dialog.getByRole('button', { name: '📅 Termin anlegen' }).click();
      await dialog.getByText('Keine Kalender abrufbar.', { exact: false }).waitFor();
      expect(await dialog.locator('[role="alert"]').textContent()).toMatch(/^Kalender-Liste nicht abrufbar: .+/);
      expect(await dialog.getByRole('button', { name: 'Termin anlegen' }).isDisabled()).toBe(true);
      expect(await dialog.getByRole('link', { name: 'Einstellungen → CalDAV' }).getAttribute('href')).toBe('/dashboard/settings');
      await dialog.getByRole('button', { name: 'Zurück', exact: true }).click();
      await dialog.getByRole('heading', { name: `Buchung #${txId(0)}` }).waitFor();
    } finally {
      await caldav.stop();
    }
  });
});
