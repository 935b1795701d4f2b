import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import BankSyncDialog from './BankSyncDialog.svelte';
import { ACCOUNTS_CHANGED_EVENT } from './events';

// The sync endpoints as far as the dialog uses them: status answers come from `statuses` in turn.
function serve(statuses: unknown[], tanReply: () => Response = () => new Response('{"ok":true}')) {
  const calls: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const path = url.replace(/^.*\/api/, '');
      calls.push(`${init?.method ?? 'GET'} ${path}${init?.body ? ` ${init.body}` : ''}`);
      if (path.endsWith('/sync/status')) {
        const next = statuses.length > 1 ? statuses.shift() : statuses[0];
        return new Response(JSON.stringify(next));
      }
      if (path.endsWith('/sync/submit-tan')) return tanReply();
      return new Response('{}');
    })
  );
  return calls;
}

const status = (s: string, extra: object = {}) => ({
  status: s,
  message: null,
  tan_challenge: null,
  new_transactions: null,
  ...extra
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

describe('BankSyncDialog', () => {
  it('only follows a sync the backend started: no start request, status at once; idle reads Fertig', async () => {
    const calls = serve([status('idle')]);
    const changed = vi.fn();
    window.addEventListener(ACCOUNTS_CHANGED_EVENT, changed);
    render(BankSyncDialog, { bankId: 3, autoStart: false, onClose: () => {} });
    await settle();
    expect(calls).toEqual(['GET /banks/3/sync/status']);
    expect(screen.getByTestId('sync-status').textContent).toBe('Fertig');
    expect(screen.getByText('0 neue Buchungen gespeichert.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Abruf läuft' })).toBeTruthy();
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener(ACCOUNTS_CHANGED_EVENT, changed);
  });

  it.each([
    ['fetching_transactions', {}, 'Buchungen werden geladen…', 'Abbrechen', false],
    ['tan_required', { tan_challenge: 'Bitte TAN eingeben' }, 'TAN erforderlich', 'Abbrechen', true],
    ['error', { message: 'Die Bank lehnt die PIN ab.' }, 'Fehler', 'Schließen', false]
  ])('in %s it says what happens and offers only what fits', async (state, extra, text, button, asksTan) => {
    serve([status(state, extra)]);
    render(BankSyncDialog, { bankId: 4, autoStart: false, onClose: () => {} });
    await settle();
    expect(screen.getByTestId('sync-status').textContent).toBe(text);
    expect(screen.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(asksTan ? ['Senden', button] : [button]);
    expect(screen.queryByLabelText('TAN') !== null).toBe(asksTan);
    if (state === 'error') expect(screen.getByText('Die Bank lehnt die PIN ab.')).toBeTruthy();
  });

  it('starts, shows an unknown state verbatim and keeps polling every 1.5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const calls = serve([status('waiting_for_bank'), status('done', { new_transactions: 7 })]);
    render(BankSyncDialog, { bankId: 2, bankName: 'Volksbank', onClose: () => {} });
    await settle();
    expect(calls).toEqual(['POST /banks/2/sync', 'GET /banks/2/sync/status']);
    expect(screen.getByTestId('sync-status').textContent).toBe('waiting_for_bank');
    vi.advanceTimersByTime(1500);
    await settle();
    expect(screen.getByText('7 neue Buchungen gespeichert.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Abruf: Volksbank' })).toBeTruthy();
  });

  it('sends the trimmed TAN, empties the field and stays in tan_required until the backend moves on', async () => {
    const calls = serve([status('tan_required', { tan_challenge: 'Zeile 1\nZeile 2' })]);
    render(BankSyncDialog, { bankId: 1, autoStart: false, onClose: () => {} });
    await settle();
    const input = screen.getByLabelText('TAN') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: ' 123456 ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    await settle();
    expect(calls).toContain('POST /banks/1/sync/submit-tan {"tan":"123456"}');
    expect(input.value).toBe('');
    expect(screen.getByTestId('sync-status').textContent).toBe('TAN erforderlich');
  });

  it('shows a refused TAN below the form', async () => {
    const refused = '{"detail":"Es wird gerade keine TAN erwartet."}';
    serve([status('tan_required')], () => new Response(refused, { status: 409 }));
    render(BankSyncDialog, { bankId: 1, autoStart: false, onClose: () => {} });
    await settle();
    await fireEvent.input(screen.getByLabelText('TAN'), { target: { value: '1' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Es wird gerade keine TAN erwartet.');
  });

  it('cancels at the backend and closes, without telling the account list', async () => {
    const calls = serve([status('connecting')]);
    const onClose = vi.fn();
    const changed = vi.fn();
    window.addEventListener(ACCOUNTS_CHANGED_EVENT, changed);
    render(BankSyncDialog, { bankId: 4, autoStart: false, onClose });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    await settle();
    expect(calls.at(-1)).toBe('POST /banks/4/sync/cancel');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(changed).not.toHaveBeenCalled();
    window.removeEventListener(ACCOUNTS_CHANGED_EVENT, changed);
  });

  it('neither Escape nor the dark layer cancels a running sync; after the end Escape closes', async () => {
    const calls = serve([status('tan_required', { decoupled: true, tan_challenge: 'In der App freigeben' })]);
    const onClose = vi.fn();
    render(BankSyncDialog, { bankId: 5, autoStart: false, bank: { blz: '21762550' }, onClose });
    await settle();
    expect(screen.getByText('Warte auf Freigabe in der VR-Banking-App / SecureGo Plus …')).toBeTruthy();
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await fireEvent.click(document.querySelector('.overlay')!);
    await settle();
    expect(calls.some((c) => c.includes('/cancel'))).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    cleanup();

    serve([status('error', { message: 'PIN falsch', protocol: [{ ts: '2026-03-01T09:00:00', step: '✗ Fehler', detail: 'PIN falsch' }] })]);
    render(BankSyncDialog, { bankId: 5, autoStart: false, onClose });
    await settle();
    expect(screen.getByText(/Protokoll \(1 Schritte\)/)).toBeTruthy();
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('shows the bank’s challenge image and the chipTAN start code beside the TAN field', async () => {
    serve([status('tan_required', { tan_form: { method_name: 'photoTAN', image: 'iVBORw0K', image_mime: 'image/png', start_code: '2045201998' } })]);
    render(BankSyncDialog, { bankId: 6, autoStart: false, onClose: () => {} });
    await settle();
    const image = screen.getByRole('img', { name: /TAN-Grafik der Bank/ }) as HTMLImageElement;
    expect(image.src).toBe('data:image/png;base64,iVBORw0K');
    expect(screen.getByTestId('start-code').textContent).toBe('2045201998');
  });
});
