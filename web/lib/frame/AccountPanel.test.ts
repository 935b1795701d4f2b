import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { bankSyncQueue } from '../bank-sync-queue.svelte';
import { notify } from '../notify.svelte';

vi.mock('$app/navigation', () => ({ goto: vi.fn(async () => {}) }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://127.0.0.1/dashboard') } }));

const { default: AccountPanel } = await import('./AccountPanel.svelte');

const account = (id: number, auto_sync: boolean) => ({
  id,
  bank_id: 1,
  label: `Konto ${id}`,
  iban: `DE${id}`,
  balance: '10.00',
  include_in_total: true,
  auto_sync,
  scope: 'business',
  sort_order: id
});

// The backend as far as the panel talks to it; sync-all answers what the test sets.
let syncAllReply: () => Response;
function serve(accounts: unknown[]) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
      if (url.endsWith('/api/accounts')) return json(accounts);
      if (url.endsWith('/api/banks')) return json([{ id: 1, name: 'Bank' }]);
      if (url.endsWith('/api/banks/sync-all')) return syncAllReply();
      return json({ detail: 'Not Found' }, 404);
    })
  );
}

beforeEach(() => {
  bankSyncQueue.clearAll();
  notify.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// Lets the stubbed requests settle without moving the faked clock.
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

async function syncButton() {
  return screen.findByRole('button', { name: /Alle Buchungen abrufen/ });
}

describe('sync-all button', () => {
  it('is disabled without a count when no account syncs', async () => {
    serve([account(1, false)]);
    render(AccountPanel, { props: { width: 288 } });
    await screen.findByText('Konto 1');
    const button = await syncButton();
    expect(button.textContent?.replace(/\s+/g, ' ').trim()).toBe('⟳ Alle Buchungen abrufen');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.title).toBe('Kein Konto hat „Buchungen abrufen" aktiviert');
  });

  it('queues the started banks and shows the status for 4 s', async () => {
    serve([account(1, true), account(2, true)]);
    syncAllReply = () => new Response(JSON.stringify({ triggered: [3, 5], skipped: [7] }), { status: 200 });
    render(AccountPanel, { props: { width: 288 } });
    await screen.findByText('Konto 1');
    const button = await syncButton();
    expect(button.title).toBe('Buchungen abrufen für 2 Konten');

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await fireEvent.click(button);
    await settle();
    expect(screen.getByRole('status').textContent).toBe('2 Bank-Syncs gestartet, 1 übersprungen');
    expect(bankSyncQueue.current).toEqual({ bankId: 3, autoStart: false });
    expect(bankSyncQueue.pending).toEqual([{ bankId: 5, autoStart: false }]);
    await vi.advanceTimersByTimeAsync(3999);
    expect(screen.queryByRole('status')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows a failure for 6 s next to the client notification', async () => {
    serve([account(1, true)]);
    syncAllReply = () => new Response(JSON.stringify({ detail: 'Methode nicht erlaubt' }), { status: 405 });
    render(AccountPanel, { props: { width: 288 } });
    await screen.findByText('Konto 1');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await fireEvent.click(await syncButton());
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Fehler: Methode nicht erlaubt');
    expect(notify.items.map((n) => n.message)).toEqual(['POST /banks/sync-all fehlgeschlagen']);
    expect(bankSyncQueue.current).toBeNull();
    await vi.advanceTimersByTimeAsync(5999);
    expect(screen.queryByRole('status')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.queryByRole('status')).toBeNull();
  });
});
