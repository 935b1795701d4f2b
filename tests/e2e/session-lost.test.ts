// A session that ends while the user works: the login says why and leads back to the screen.
import { describe, expect, it } from 'vitest';
import { pageCall } from './bookkeeping-support';
import { usePageTests } from './support/page-tests';
import { PIN, configure, loginThroughPage } from './support/session';

const env = usePageTests(async (backend) => {
  await configure(backend);
});

describe('a session lost while working', () => {
  it('explains it at the login and returns to the screen, after a request and after a reload', async () => {
    const page = await loginThroughPage(env.context, env.backend);
    await page.getByRole('link', { name: /Kategorien/ }).click();
    await page.getByRole('heading', { level: 1, name: 'Kategorien' }).waitFor();

    // the backend forgets the session (as after its restart); the next request finds out
    await pageCall(page, 'POST', '/auth/logout');
    await page.getByRole('link', { name: /Regeln/ }).first().click();
    await page.waitForURL(`${env.backend.url}/login`);
    await page.getByTestId('session-lost').getByText(/Ihre Sitzung wurde beendet/).waitFor();
    await page.getByPlaceholder('PIN').fill(PIN);
    await page.getByPlaceholder('PIN').press('Enter');
    await page.waitForURL(`${env.backend.url}/dashboard/rules`);

    // the same on a reload of the page
    await pageCall(page, 'POST', '/auth/logout');
    await page.reload();
    await page.waitForURL(`${env.backend.url}/login`);
    await page.getByTestId('session-lost').waitFor();
    await page.getByPlaceholder('PIN').fill(PIN);
    await page.getByPlaceholder('PIN').press('Enter');
    await page.waitForURL(`${env.backend.url}/dashboard/rules`);
    expect(await page.locator('.toast.error').count()).toBe(0);

    // after the user's own logout the login has nothing to explain
    await page.getByRole('button', { name: /Abmelden/ }).first().click();
    await page.waitForURL(`${env.backend.url}/login`);
    expect(await page.getByTestId('session-lost').count()).toBe(0);
  });
});
