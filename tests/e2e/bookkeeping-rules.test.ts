// The rules screen in Chromium against the real backend: live test, save, edit, apply, delete with usage.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { type Seeded, gotoScreen, pageCall, seedBookings } from './bookkeeping-support';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, recordApiRequests } from './support/session';

/** A sample booking as the rule screens list it: German date and amount. */
function sampleText(s: { booking_date: string; counterparty: string | null; amount: number }): string {
  const amount = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(s.amount);
  return `· ${s.booking_date.split('-').reverse().join('.')} — ${s.counterparty} (${amount} €)`;
}

interface MatchResult {
  count: number;
  sample: { booking_date: string; counterparty: string | null; amount: number }[];
}

let seeded: Seeded;

const env = usePageTests(async (backend) => {
  await configure(backend);
  seeded = seedBookings(backend, {
    banks: [{ name: 'Sparkasse Test', accounts: [{ label: 'Geschäftskonto' }, { label: 'Privatkonto', scope: 'private' }] }],
    transactions: [
      { account: 0, days_ago: 2, amount: -84.5, counterparty: 'Stromio GmbH', purpose: 'Abschlag 12' },
      { account: 0, days_ago: 32, amount: -84.5, counterparty: 'STROMIO GmbH', purpose: 'Abschlag 11' },
      { account: 1, days_ago: 10, amount: -30.1, counterparty: 'Stromio GmbH', purpose: 'Wohnung' },
      { account: 0, days_ago: 5, amount: -19.99, counterparty: 'Kaufhaus', purpose: 'Gutschein STROMIO' },
      { account: 0, days_ago: 6, amount: -50, counterparty: 'Stromio GmbH', purpose: 'Zähler', category: 'Porto', reviewed: true },
      { account: 0, days_ago: 8, amount: -500, counterparty: 'Erika Muster', counterparty_account: 1 },
      { account: 1, days_ago: 8, amount: 500, counterparty: 'Erika Muster', counterparty_account: 0 }
    ]
  });
});

const cat = (name: string) => seeded.categories[name];

async function openRules(): Promise<Page> {
  const page = await loginThroughPage(env.context, env.backend);
  await gotoScreen(page, env.backend, '/dashboard/rules');
  await page.getByRole('heading', { name: 'Regeln', exact: true }).waitFor();
  return page;
}

type Recorded = ReturnType<typeof recordApiRequests>;
const tests = (requests: Recorded) => requests.filter((r) => r.path === '/rules/test').map((r) => JSON.parse(r.body!));
const changes = (requests: Recorded) =>
  requests.filter((r) => r.method !== 'GET' && r.path !== '/rules/test').map((r) => `${r.method} ${r.path}`);

async function testBox(page: Page): Promise<string[]> {
  const box = page.locator('.test');
  return (await box.innerText()).split('\n').filter((line) => line !== '');
}

const tableRows = (page: Page) =>
  page.locator('tbody tr').evaluateAll((rows) =>
    rows.map((r) => [...r.querySelectorAll('td')].slice(0, 5).map((td) => td.textContent!.trim()))
  );

describe('rule form', () => {
  it('tests while typing, saves a new rule and edits it', async () => {
    env.expectErrorToasts('Das Muster darf nicht leer sein');
    const page = await openRules();
    const requests = recordApiRequests(page);
    await page.getByText('Keine Regeln. Lege eine an oder erstelle eine aus einer Buchung heraus').waitFor();

    await page.getByRole('button', { name: '+ Neue Regel' }).click();
    await page.getByRole('heading', { name: 'Neue Regel' }).waitFor();
    await expectAccessible(page, 'Regeln, neue Regel');
    const category = page.getByLabel('Kategorie');
    expect(await category.locator('option').first().textContent()).toBe('Umsatzerlöse 19 % USt (E)');
    expect(await category.locator('option', { hasText: 'Umbuchung' }).textContent()).toBe('Umbuchung (∞)');
    expect(await page.getByLabel('Priorität (kleiner = wichtiger)').inputValue()).toBe('100');
    expect(await page.getByLabel('Unkontierte').isChecked()).toBe(true);

    // One test after a pause in typing, sent as typed.
    const pattern = page.getByPlaceholder('z.B. STROMIO');
    const firstAnswer = page.waitForResponse((r) => r.url().endsWith('/api/rules/test'));
    await pattern.pressSequentially('stromio', { delay: 40 });
    const first = (await (await firstAnswer).json()) as MatchResult;
    expect(tests(requests)).toEqual([{ pattern: 'stromio', field: 'counterparty', scope: 'unreviewed', account_ids: null }]);
    expect(first.count).toBe(3);
    await expect.poll(() => testBox(page)).toEqual([
      '3 Buchungen würden matchen',
      ...first.sample.map(sampleText)
    ]);

    await page.getByRole('checkbox', { name: 'Geschäftskonto' }).check();
    await expect.poll(() => tests(requests).length).toBe(2);
    expect(tests(requests)[1].account_ids).toEqual([seeded.account_ids[0]]);
    await expect.poll(() => testBox(page).then((l) => l[0])).toBe('2 Buchungen würden matchen');

    await page.getByLabel('Feld').selectOption({ label: 'Verwendungszweck' });
    await expect.poll(() => tests(requests).length).toBe(3);
    expect(tests(requests)[2]).toMatchObject({ field: 'purpose' });
    await expect.poll(() => testBox(page).then((l) => l[0])).toBe('1 Buchung würden matchen');

    // Changing the mode runs no test; the next one carries scope "all".
    await page.getByLabel('Alle (überschreibt)').check();
    await page.waitForTimeout(400);
    expect(tests(requests).length).toBe(3);
    await page.getByLabel('Feld').selectOption({ label: 'Empfänger' });
    await expect.poll(() => tests(requests).length).toBe(4);
    expect(tests(requests)[3]).toMatchObject({ field: 'counterparty', scope: 'all' });

    // Blanks only: the result goes, nothing is sent.
    await pattern.fill('   ');
    await page.locator('.test').waitFor({ state: 'detached' });
    await page.waitForTimeout(400);
    expect(tests(requests).length).toBe(4);

    // The backend refuses a pattern of blanks; the form shows why and stays.
    await page.getByRole('button', { name: 'Anlegen' }).click();
    await page.locator('form [role="alert"]').waitFor();
    expect(await page.locator('form [role="alert"]').textContent()).toContain('Das Muster darf nicht leer sein');

    await pattern.fill('Stromio');
    await category.selectOption({ label: 'Strom, Gas, Wasser (A)' });
    await page.getByLabel('Priorität (kleiner = wichtiger)').fill('50');
    await page.getByLabel('Unkontierte').check();
    // The test result of the new pattern opens above the buttons and moves them: click once it stands.
    await expect.poll(() => tests(requests).length).toBe(5);
    await expect.poll(() => testBox(page).then((l) => l[0])).not.toBe('…');
    const created = page.waitForRequest((r) => r.method() === 'POST' && /\/api\/rules\?/.test(r.url()));
    await page.getByRole('button', { name: 'Anlegen' }).click();
    expect(new URL((await created).url()).search).toBe('?apply_to=unreviewed');
    expect((await created).postDataJSON()).toEqual({
      pattern: 'Stromio', field: 'counterparty', category_id: cat('Strom, Gas, Wasser'), priority: 50,
      account_ids: [seeded.account_ids[0]]
    });
    await page.getByRole('heading', { name: 'Neue Regel' }).waitFor({ state: 'detached' });
    await expect
      .poll(() => page.getByRole('button', { name: '+ Neue Regel' }).evaluate((b) => b === document.activeElement))
      .toBe(true);
    await expect.poll(() => tableRows(page)).toEqual([['50', 'Empfänger', 'Stromio', 'Strom, Gas, Wasser', 'Geschäftskonto']]);
    const ruleId = (await pageCall<{ id: number }[]>(page, 'GET', '/rules'))[0].id;

    // Editing starts in "Nur zukünftige" with a test at once; saving then only changes the rule.
    const testsBefore = tests(requests).length;
    await page.getByRole('button', { name: 'Bearbeiten' }).click();
    await page.getByRole('heading', { name: 'Regel bearbeiten' }).waitFor();
    expect(await pattern.inputValue()).toBe('Stromio');
    expect(await pattern.evaluate((i) => i === document.activeElement)).toBe(true);
    expect(await page.getByRole('checkbox', { name: 'Geschäftskonto' }).isChecked()).toBe(true);
    expect(await page.getByLabel('Nur zukünftige').isChecked()).toBe(true);
    await expect.poll(() => tests(requests).length).toBe(testsBefore + 1);
    await page.getByLabel('Priorität (kleiner = wichtiger)').fill('40');
    const changesBefore = changes(requests).length;
    await page.getByRole('button', { name: 'Speichern' }).click();
    await expect.poll(() => tableRows(page).then((rows) => rows[0][0])).toBe('40');
    expect(changes(requests).slice(changesBefore)).toEqual([`PUT /rules/${ruleId}`]);

    // With "Unkontierte" the changed rule is applied after the change.
    await page.getByRole('button', { name: 'Bearbeiten' }).click();
    await page.getByRole('checkbox', { name: 'Geschäftskonto' }).uncheck();
    await page.getByLabel('Unkontierte').check();
    const applied = page.waitForResponse((r) => r.url().includes(`/api/rules/${ruleId}/apply`));
    await page.getByRole('button', { name: 'Speichern' }).click();
    await applied;
    expect(changes(requests).slice(changesBefore + 1)).toEqual([`PUT /rules/${ruleId}`, `POST /rules/${ruleId}/apply?scope=unreviewed`]);
    expect(JSON.parse(requests.filter((r) => r.method === 'PUT').at(-1)!.body!).account_ids).toBeNull();
    await expect.poll(() => tableRows(page).then((rows) => rows[0][4])).toBe('alle Konten');
  });
});

describe('rule list', () => {
  it('deletes with the usage question: Escape keeps, undo makes the bookings open again', async () => {
    const page = await openRules();
    const stromio = await pageCall<{ id: number; applied: number }>(page, 'POST', '/rules?apply_to=unreviewed', {
      pattern: 'stromio', field: 'counterparty', category_id: cat('Strom, Gas, Wasser')
    });
    expect(stromio.applied).toBe(3);
    await pageCall(page, 'POST', '/rules?apply_to=none', { pattern: 'Nirgendwo', field: 'purpose', category_id: cat('Porto') });
    await gotoScreen(page, env.backend, '/dashboard/rules');
    const requests = recordApiRequests(page);
    const rowOf = (text: string) => page.locator('tbody tr', { hasText: text });
    await rowOf('Nirgendwo').waitFor();

    // Without usage there is only "Löschen", which keeps.
    await rowOf('Nirgendwo').getByRole('button', { name: 'Löschen' }).click();
    const dialog = page.getByRole('dialog', { name: 'Regel löschen' });
    await dialog.getByText('Diese Regel hat aktuell keine Buchungen kontiert.').waitFor();
    // The dialog takes the focus at once and the page behind is inert.
    expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
    expect(await page.locator('h1').evaluate((h) => h.closest('[inert]') !== null)).toBe(true);
    await expectAccessible(page, 'Regeln, Löschdialog');
    expect(await dialog.locator('p').first().textContent()).toBe('Regel Nirgendwo (Verwendungszweck) wirklich löschen?');
    expect(await dialog.getByRole('button').allTextContents()).toEqual(['Abbrechen', 'Löschen']);
    await dialog.getByRole('button', { name: 'Löschen' }).click();
    await page.getByText('Regel gelöscht.', { exact: true }).waitFor();
    expect(requests.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual([expect.stringMatching(/\?cascade=keep$/)]);
    await rowOf('Nirgendwo').waitFor({ state: 'detached' });
    // Its row is gone, so the focus goes to "+ Neue Regel".
    expect(await page.getByRole('button', { name: '+ Neue Regel' }).evaluate((b) => b === document.activeElement)).toBe(true);

    await rowOf('stromio').getByRole('button', { name: 'Löschen' }).click();
    await dialog.getByText('Diese Regel hat', { exact: false }).first().waitFor();
    await dialog.getByText('Buchungen kontiert.').waitFor();
    const usage = await pageCall<MatchResult>(page, 'GET', `/rules/${stromio.id}/usage`);
    const body = (await dialog.innerText()).split('\n').filter((l) => l !== '');
    expect(body).toEqual([
      'Regel löschen',
      'Regel stromio (Empfänger) wirklich löschen?',
      'Diese Regel hat 3 Buchungen kontiert.',
      ...usage.sample.map(sampleText),
      'Kategorien zurücknehmen: Buchungen verlieren ihre Kategorie und erscheinen wieder als offen.',
      'Kategorien behalten: Buchungen behalten ihre Kategorie, aber der Bezug zur Regel wird aufgelöst.',
      'Manuell umkontierte Buchungen werden nie angefasst.',
      'Abbrechen',
      'Kategorien zurücknehmen',
      'Kategorien behalten'
    ]);
    await dialog.getByRole('button', { name: 'Kategorien behalten' }).focus();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(requests.filter((r) => r.method === 'DELETE')).toHaveLength(1);
    expect(await rowOf('stromio').getByRole('button', { name: 'Regel stromio löschen' }).evaluate((b) => b === document.activeElement)).toBe(true);

    await rowOf('stromio').getByRole('button', { name: 'Löschen' }).click();
    await dialog.getByRole('button', { name: 'Kategorien zurücknehmen' }).click();
    await page.getByText('Regel gelöscht — 3 Buchungen wieder unkontiert.').waitFor();
    expect(requests.filter((r) => r.method === 'DELETE').at(-1)!.path).toBe(`/rules/${stromio.id}?cascade=undo`);
    await page.getByText('Keine Regeln.', { exact: false }).waitFor();
    const open = await pageCall<{ counterparty: string; category_id: number | null }[]>(
      page, 'GET', '/transactions?reviewed=false&q=stromio'
    );
    expect(open.filter((t) => t.counterparty.toLowerCase().includes('stromio')).map((t) => t.category_id)).toEqual([null, null, null]);
  });

  it('applies, re-applies, pairs transfers and shows a rule whose category is gone', async () => {
    const page = await openRules();
    const gone = await pageCall<{ id: number }>(page, 'POST', '/categories', {
      name: 'Wird gelöscht', direction: 'out', scope: 'business', color: '#ff0000'
    });
    await pageCall(page, 'POST', '/rules', { pattern: 'Kaufhaus', field: 'counterparty', category_id: gone.id });
    await pageCall(page, 'DELETE', `/categories/${gone.id}`);
    await pageCall(page, 'POST', '/rules', {
      pattern: 'stromio', field: 'counterparty', category_id: cat('Strom, Gas, Wasser'), account_ids: [seeded.account_ids[1]]
    });
    await gotoScreen(page, env.backend, '/dashboard/rules');
    await expect.poll(() => tableRows(page)).toEqual([
      ['100', 'Empfänger', 'Kaufhaus', '—', 'alle Konten'],
      ['100', 'Empfänger', 'stromio', 'Strom, Gas, Wasser', 'Privatkonto']
    ]);

    const stromioRow = page.locator('tbody tr', { hasText: 'stromio' });
    const apply = page.waitForResponse((r) => r.url().includes('/apply?scope=unreviewed'));
    await stromioRow.getByRole('button', { name: 'Anwenden (unkont.)' }).click();
    const { applied } = await (await apply).json();
    expect(applied).toBe(1);
    await page.getByText('1 Buchungen zugewiesen.').waitFor();

    const reapply = page.waitForResponse((r) => r.url().endsWith('/api/rules/reapply-all'));
    await page.getByRole('button', { name: '↻ Regeln neu anwenden' }).click();
    const { updated } = await (await reapply).json();
    await page.getByText(`${updated} Buchungen aktualisiert.`).waitFor();

    const detect = page.waitForResponse((r) => r.url().endsWith('/api/transactions/detect-transfers'));
    await page.getByRole('button', { name: '↔ Gegenbuchungen erkennen' }).click();
    expect((await (await detect).json()).paired).toBe(1);
    await page.getByText('1 interne Umbuchungen erkannt und verknüpft.').waitFor();

    // The transactions screen marks both bookings of the pair.
    await page.getByRole('link', { name: 'Buchungen' }).click();
    await page.getByRole('heading', { name: 'Buchungen' }).waitFor();
    await page.getByRole('button', { name: 'Alle', exact: true }).click();
    await expect.poll(() => page.getByTitle('Interne Umbuchung').count()).toBe(2);
  });
});
