// The categories screen in Chromium against the real backend (with the default categories of a new installation).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { gotoScreen, pageCall, recordDialogs } from './bookkeeping-support';
import { expectAccessible } from './support/axe';
import { usePageTests } from './support/page-tests';
import { configure, loginThroughPage, recordApiRequests } from './support/session';

interface Category {
  id: number;
  name: string;
  scope: string;
  direction: string;
  color: string | null;
}

const env = usePageTests(configure);

async function openCategories(): Promise<Page> {
  const page = await loginThroughPage(env.context, env.backend);
  await gotoScreen(page, env.backend, '/dashboard/categories');
  await page.locator('.scope h2').first().waitFor();
  return page;
}

const card = (page: Page, name: string) => page.locator('.item').filter({ has: page.getByText(name, { exact: true }) });

describe('categories', () => {
  it('groups by scope and direction with counts', async () => {
    const page = await openCategories();
    const listed = await pageCall<Category[]>(page, 'GET', '/categories');
    const count = (scope: string) => listed.filter((c) => c.scope === scope).length;
    const headings = await page.locator('.scope h2').evaluateAll((hs) => hs.map((h) => h.textContent!.replace(/\s+/g, ' ').trim()));
    const expected = [
      ['💼', 'Geschäft', 'business'],
      ['🏠', 'Privat', 'private'],
      ['↔', 'Beides', 'both']
    ]
      .filter(([, , scope]) => count(scope) > 0)
      .map(([icon, label, scope]) => `${icon} ${label} (${count(scope)})`);
    expect(headings).toEqual(expected);

    // Within the business scope: directions in the order in, out; cards in the order of the list.
    const business = page.locator('.scope').first();
    expect(await business.locator('h3').allTextContents()).toEqual(['Einnahmen', 'Ausgaben']);
    const businessIncome = listed.filter((c) => c.scope === 'business' && c.direction === 'in').map((c) => c.name);
    expect(await business.locator('.grid').first().locator('.name').allTextContents()).toEqual(businessIncome);
  });

  it('creates, edits and deletes a category', async () => {
    const page = await openCategories();
    const requests = recordApiRequests(page);
    const dialogs = recordDialogs(page, [false, true]);

    await page.getByRole('button', { name: '+ Neue Kategorie' }).click();
    await page.getByRole('heading', { name: 'Neue Kategorie' }).waitFor();
    await page.getByRole('button', { name: 'Abbrechen' }).waitFor();
    expect(await page.getByLabel('Name der Kategorie').evaluate((i) => i === document.activeElement)).toBe(true);
    await expectAccessible(page, 'Kategorien, neue Kategorie');
    expect(await page.getByLabel('Bereich').locator('option').allTextContents()).toEqual(['Geschäft', 'Privat', 'Beides']);
    expect(await page.getByLabel('Richtung').locator('option').allTextContents()).toEqual(['Ausgabe', 'Einnahme', 'Umbuchung']);
    await page.getByPlaceholder('Name').fill('Coworking');
    await page.getByLabel('Bereich').selectOption({ label: 'Privat' });
    await page.getByLabel('Richtung').selectOption({ label: 'Einnahme' });
    await page.locator('input[type="color"]').fill('#123456');
    expect(await page.locator('.color .mono').textContent()).toBe('#123456');
    await page.getByRole('button', { name: 'Anlegen' }).click();
    await card(page, 'Coworking').waitFor();
    const coworkingId = (await pageCall<Category[]>(page, 'GET', '/categories')).find((c) => c.name === 'Coworking')!.id;
    const created = requests.find((r) => r.method === 'POST' && r.path === '/categories')!;
    expect(JSON.parse(created.body!)).toEqual({
      name: 'Coworking', direction: 'in', scope: 'private', color: '#123456', parent_id: null,
      datev_account: null, fixed: false
    });
    expect(await page.getByRole('heading', { name: 'Neue Kategorie' }).count()).toBe(0);
    await expect
      .poll(() => page.getByRole('button', { name: '+ Neue Kategorie' }).evaluate((b) => b === document.activeElement))
      .toBe(true);
    expect(await page.locator('.scope').filter({ has: page.getByRole('heading', { name: /Privat \(/ }) }).locator('.grid').first().locator('.name').last().textContent()).toBe(
      'Coworking'
    );

    // A category without colour opens with the stand-in colour, which saving stores.
    const plain = await pageCall<Category>(page, 'POST', '/categories', {
      name: 'Ohne Farbe', direction: 'both', scope: 'both', color: null
    });
    await gotoScreen(page, env.backend, '/dashboard/categories');
    await card(page, 'Ohne Farbe').getByRole('button', { name: 'Bearbeiten' }).click();
    await page.getByRole('heading', { name: 'Kategorie bearbeiten' }).waitFor();
    expect(await page.getByPlaceholder('Name').inputValue()).toBe('Ohne Farbe');
    expect(await page.getByLabel('Bereich').inputValue()).toBe('both');
    expect(await page.getByLabel('Richtung').inputValue()).toBe('both');
    expect(await page.locator('input[type="color"]').inputValue()).toBe('#64748b');
    await page.getByPlaceholder('Name').fill('Mit Farbe');
    // the SKR03 account of the DATEV export is checked before anything is sent
    await page.getByLabel('SKR03-Konto (DATEV)').fill('49');
    await page.getByRole('button', { name: 'Speichern' }).click();
    await page.getByText('SKR03-Konto: bitte 4 bis 8 Ziffern eingeben, z. B. 1200.').waitFor();
    await page.getByLabel('SKR03-Konto (DATEV)').fill('4930');
    await page.getByLabel('Fixkosten (z. B. Miete, Versicherung)').check();
    const put = page.waitForRequest((r) => r.method() === 'PUT');
    await page.getByRole('button', { name: 'Speichern' }).click();
    expect((await put).url()).toBe(`${env.backend.url}/api/categories/${plain.id}`);
    expect((await put).postDataJSON()).toEqual({
      name: 'Mit Farbe', direction: 'both', scope: 'both', color: '#64748b', parent_id: null,
      datev_account: '4930', fixed: true
    });
    await card(page, 'Mit Farbe').getByText('4930').waitFor();
    await card(page, 'Mit Farbe').getByText('fix', { exact: true }).waitFor();
    await expect
      .poll(() => card(page, 'Mit Farbe').getByRole('button', { name: 'Mit Farbe bearbeiten' }).evaluate((b) => b === document.activeElement))
      .toBe(true);

    // Escape closes the form without saving; the focus goes back to the category.
    await page.keyboard.press('Enter');
    await page.getByLabel('Name der Kategorie').fill('Verworfen');
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Kategorie bearbeiten' }).waitFor({ state: 'detached' });
    expect(await card(page, 'Mit Farbe').getByRole('button', { name: 'Mit Farbe bearbeiten' }).evaluate((b) => b === document.activeElement)).toBe(true);
    expect(requests.filter((r) => r.method === 'PUT')).toHaveLength(1);

    // Opening a new form after editing shows the defaults.
    await card(page, 'Coworking').getByRole('button', { name: 'Bearbeiten' }).click();
    await page.getByRole('button', { name: 'Abbrechen' }).click();
    await page.getByRole('button', { name: '+ Neue Kategorie' }).click();
    expect(await page.getByPlaceholder('Name').inputValue()).toBe('');
    expect(await page.getByLabel('Bereich').inputValue()).toBe('business');
    expect(await page.getByLabel('Richtung').inputValue()).toBe('out');
    expect(await page.locator('input[type="color"]').inputValue()).toBe('#64748b');
    await page.getByRole('button', { name: 'Abbrechen' }).click();

    // Delete: Cancel keeps it, OK deletes it.
    await card(page, 'Coworking').getByRole('button', { name: 'Löschen' }).click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toEqual({ type: 'confirm', message: 'Kategorie "Coworking" löschen?' });
    await page.waitForTimeout(200);
    expect(requests.some((r) => r.method === 'DELETE')).toBe(false);
    await card(page, 'Coworking').getByRole('button', { name: 'Löschen' }).click();
    await card(page, 'Coworking').waitFor({ state: 'detached' });
    expect(requests.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual([`/categories/${coworkingId}`]);
  });

  it('keeps the form open with the typed values when saving fails', async () => {
    env.expectErrorToasts('POST /categories fehlgeschlagen');
    const page = await openCategories();
    await page.getByRole('button', { name: '+ Neue Kategorie' }).click();
    await page.getByPlaceholder('Name').fill('Porto'); // the default set has it as business expense already
    await page.getByRole('button', { name: 'Anlegen' }).click();
    await page.getByText('POST /categories fehlgeschlagen').waitFor();
    expect(await page.getByPlaceholder('Name').inputValue()).toBe('Porto');
    expect(await page.getByRole('heading', { name: 'Neue Kategorie' }).count()).toBe(1);
  });
});
