// The dashboard frame's account list against seeded accounts, in Chromium.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, recordApiRequests } from './support/session';

const nbsp = '\u00a0';
let page: Page;
let ids: { bank_id: number; account_ids: number[] }[];

const env = usePageTests(async (backend) => {
  await configure(backend);
  ids = backend.seed([
    {
      name: 'Volksbank',
      accounts: [
        { label: 'Giro', balance: '1234.56' },
        { label: 'Tagesgeld', balance: '-200.10', scope: 'private', auto_sync: false },
        { label: 'Rücklage', balance: '5000', include_in_total: false }
      ]
    },
    { name: 'Sparkasse', accounts: [{ label: 'Geschäftskonto', balance: '0.44' }] },
    { name: 'Ohne Konten', accounts: [] }
  ]) as typeof ids;
});
beforeEach(async () => {
  page = await loginThroughPage(env.context, env.backend);
  await page.locator('[data-account-id]').first().waitFor();
  // The frame's start-up sync call is done, so tests that record requests see only their own.
  await page.waitForFunction(() =>
    performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/banks/auto-sync'))
  );
});

const row = (id: number) => page.locator(`[data-account-id="${id}"]`);
const text = async (selector: string) => (await page.locator(selector).innerText()).replace(/\s+/g, ' ').trim();

describe('account list', () => {
  it('groups accounts by bank with subtotals and the grand total of included accounts', async () => {
    const groups = await page.locator('section.group').evaluateAll((sections) =>
      sections.map((s) => ({
        bank: s.querySelector('.bank-name')?.textContent,
        subtotal: s.querySelector('.subtotal')?.textContent,
        accounts: [...s.querySelectorAll('.label')].map((l) => l.textContent)
      }))
    );
    expect(groups).toEqual([
      { bank: 'Volksbank', subtotal: `1.034,46${nbsp}€`, accounts: ['Giro', 'Tagesgeld', 'Rücklage'] },
      { bank: 'Sparkasse', subtotal: `0,44${nbsp}€`, accounts: ['Geschäftskonto'] }
    ]);
    expect(await page.getByTestId('grand-total').textContent()).toBe(`1.034,90${nbsp}€`);
    expect(await text('.sync-all')).toBe('⟳ Alle Buchungen abrufen (3)');
    // Excluded accounts are dimmed; paused ones carry the marker.
    const excluded = row(ids[0].account_ids[2]);
    expect(await excluded.getAttribute('class')).toContain('excluded');
    expect(await excluded.locator('.balance').evaluate((e) => getComputedStyle(e).color)).toBe('rgb(136, 153, 170)');
    expect(await row(ids[0].account_ids[1]).locator('.paused').count()).toBe(1);

    // Collapsing a group hides its rows.
    await page.getByRole('button', { name: /Volksbank/ }).click();
    expect(await row(ids[0].account_ids[0]).count()).toBe(0);
  });

  it('selects with Ctrl-click without navigating, and a plain click opens the transactions', async () => {
    const [giro, tagesgeld] = ids[0].account_ids;
    await row(giro).click({ modifiers: ['Control'] });
    await row(tagesgeld).click({ modifiers: ['Control'] });
    await expect.poll(() => text('.filter')).toBe('2 gefiltert ×');
    expect(page.url()).toBe(`${env.backend.url}/dashboard`);
    expect(await row(giro).getAttribute('class')).toContain('selected');

    await row(tagesgeld).click();
    await page.waitForURL(`${env.backend.url}/dashboard/transactions`);
    await expect.poll(() => text('.filter')).toBe('1 gefiltert ×');
    expect(await row(giro).getAttribute('class')).not.toContain('selected');

    // Clicking the only selected account again clears the selection.
    await row(tagesgeld).click();
    await expect.poll(() => page.locator('.filter').count()).toBe(0);
  });

  it('renames with Enter, cancels with Escape', async () => {
    const giro = ids[0].account_ids[0];
    const requests = recordApiRequests(page);
    await row(giro).hover();
    await row(giro).getByTitle('Umbenennen').click();
    const input = row(giro).getByLabel('Kontoname');
    expect(await input.inputValue()).toBe('Giro');
    await input.fill('Hauptkonto ');
    await input.press('Enter');
    await expect.poll(() => row(giro).locator('.label').textContent()).toBe('Hauptkonto');
    expect(requests.map((r) => [r.method, r.path, r.body])).toEqual([['PATCH', `/accounts/${giro}`, '{"label":"Hauptkonto "}']]);

    await row(giro).hover();
    await row(giro).getByTitle('Umbenennen').click();
    await row(giro).getByLabel('Kontoname').fill('Verworfen');
    await row(giro).getByLabel('Kontoname').press('Escape');
    expect(await row(giro).locator('.label').textContent()).toBe('Hauptkonto');
    expect(requests).toHaveLength(1);
    // The stored name survives a reload.
    await page.reload();
    await expect.poll(() => row(giro).locator('.label').textContent()).toBe('Hauptkonto');
  });

  it('moves an account down within its bank and sends the bank’s new order', async () => {
    const [giro, tagesgeld, ruecklage] = ids[0].account_ids;
    const requests = recordApiRequests(page);
    await row(giro).hover();
    expect(await row(giro).getByTitle('Hoch').isDisabled()).toBe(true);
    await row(ruecklage).hover();
    expect(await row(ruecklage).getByTitle('Runter').isDisabled()).toBe(true);

    await row(tagesgeld).hover();
    await row(tagesgeld).getByTitle('Hoch').click();
    await expect
      .poll(() => page.locator('section.group').first().locator('.label').allTextContents())
      .toEqual(['Tagesgeld', 'Giro', 'Rücklage']);
    const reorder = requests.find((r) => r.path === '/accounts/reorder');
    expect(reorder && JSON.parse(reorder.body!)).toEqual([tagesgeld, giro, ruecklage]);
    // Moving does not select the row.
    expect(page.url()).toBe(`${env.backend.url}/dashboard`);
  });

  it('toggles include-in-total, auto-sync and scope from the row', async () => {
    const [giro] = ids[0].account_ids;
    await row(giro).getByLabel('In Gesamt einbeziehen').click();
    await expect.poll(() => page.getByTestId('grand-total').textContent()).toBe(`-199,66${nbsp}€`);

    await row(giro).hover();
    await row(giro).getByTitle('Klick: Konto-Typ wechseln (Geschäft/Privat)').click();
    await expect.poll(() => row(giro).locator('.scope').textContent()).toBe('PRIVAT');

    await row(giro).getByTitle(/Klick: deaktivieren/).click();
    await expect.poll(() => text('.sync-all')).toBe('⟳ Alle Buchungen abrufen (2)');
    expect(await row(giro).locator('.paused').count()).toBe(1);

    // Copying the IBAN neither selects the row nor navigates.
    await env.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.backend.url });
    const iban = (await row(giro).locator('.iban').textContent())!;
    await row(giro).getByTitle('Klick: IBAN kopieren').click();
    await page.getByText('IBAN kopiert').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(iban);
    expect(await row(giro).getAttribute('class')).not.toContain('selected');
  });

  it('works by keyboard: skip link, one selection button per row, its tools, rename with focus kept', async () => {
    const [giro] = ids[0].account_ids;
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    await expectAccessible(page, 'Übersicht mit Kontenliste');
    // The first Tab stop skips the navigation and the account list.
    await page.keyboard.press('Tab');
    const skip = page.getByRole('link', { name: 'Zum Inhalt springen' });
    expect(await skip.evaluate((a) => a === document.activeElement)).toBe(true);
    await page.keyboard.press('Enter');
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('main');

    const select = row(giro).locator('button.select');
    expect(await select.getAttribute('aria-pressed')).toBe('false');
    await select.focus();
    await page.keyboard.press('Enter');
    await page.waitForURL(`${env.backend.url}/dashboard/transactions`);
    expect(await select.getAttribute('aria-pressed')).toBe('true');

    // The tools show while the row holds the focus and name their account.
    await select.focus(); // the navigation put the focus back to the top of the page
    await page.keyboard.press('Tab'); // the IBAN
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Giro umbenennen');
    await page.keyboard.press('Enter');
    const input = row(giro).getByLabel('Kontoname für Giro');
    await input.waitFor();
    expect(await input.evaluate((i) => i === document.activeElement)).toBe(true);
    await page.keyboard.press('Escape');
    await input.waitFor({ state: 'detached' });
    await expect.poll(() => select.evaluate((b) => b === document.activeElement)).toBe(true);

    // A collapsed bank group says so.
    const header = page.getByRole('button', { name: /Volksbank/ });
    expect(await header.getAttribute('aria-expanded')).toBe('true');
    await header.press('Enter');
    expect(await header.getAttribute('aria-expanded')).toBe('false');
  });

  it('shows the offline banner and the toast together when the backend is gone', async () => {
    env.expectErrorToasts('Verbindung zum Backend fehlgeschlagen');
    await env.backend.stop();
    await row(ids[1].account_ids[0]).getByLabel('In Gesamt einbeziehen').click();
    const banner = page.locator('.banner.offline');
    const toast = page.getByText(`Verbindung zum Backend fehlgeschlagen: PATCH /accounts/${ids[1].account_ids[0]}`);
    await banner.waitFor();
    expect(await toast.isVisible()).toBe(true);
    expect(await banner.innerText()).toContain('Offline');
    expect(await banner.innerText()).toContain('Du siehst gespeicherte Daten; Aktionen schlagen fehl bis die Verbindung steht.');
    expect(await page.getByRole('button', { name: 'Neu laden' }).isVisible()).toBe(true);
    // The list keeps its values.
    expect(await page.getByTestId('grand-total').textContent()).toBe(`1.034,90${nbsp}€`);
  });
});
