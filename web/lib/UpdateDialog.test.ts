import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import UpdateDialog from './UpdateDialog.svelte';
import { RESUME_TOKEN_KEY } from './session-gate';

// The host's side of the bridge: commands answer from `answers`, events go to listeners.
function fakeHost(answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>) {
  const calls: [string, unknown][] = [];
  const listeners = new Map<string, (event: { payload: unknown }) => void>();
  window.__ZV_IS_DESKTOP = true;
  window.__ZV_BRIDGE__ = {
    core: {
      invoke: async (command, args) => {
        calls.push([command, args]);
        const answer = answers[command];
        if (!answer) throw `Unbekannter Befehl: ${command}`;
        return answer(args ?? {});
      }
    },
    event: {
      listen: async (name, handler) => {
        listeners.set(name, handler as (event: { payload: unknown }) => void);
        return () => listeners.delete(name);
      }
    }
  };
  const emit = (payload: unknown) => listeners.get('update-progress')?.({ payload });
  return { calls, listeners, emit };
}

const AVAILABLE = {
  available: true,
  current: '20260509-1743',
  latest: '20260601-0900',
  notes: '',
  download_url: 'https://reg.example/latest/zentavo-desktop',
  sha256: 'ab'.repeat(32),
  message: null
};

let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  fetchMock = vi.fn(async () => new Response(JSON.stringify({ token: 'tok-1', expires_in: 60 }), { status: 200 }));
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__ZV_IS_DESKTOP;
  delete window.__ZV_BRIDGE__;
});

const heading = () => screen.getByRole('heading').textContent;

describe('UpdateDialog', () => {
  it('outside the desktop host shows the error view without any request', async () => {
    const onClose = vi.fn();
    render(UpdateDialog, { props: { onClose } });
    await waitFor(() => expect(heading()).toBe('Fehler'));
    expect(screen.getByText('Update-Check nur in der Desktop-App verfügbar.')).toBeTruthy();
    expect(fetchMock).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByText('Schließen'));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('an equal build shows the installed version and the host message; OK closes', async () => {
    fakeHost({ check_for_update: async () => ({ ...AVAILABLE, available: false, message: 'Kanal: stabil' }) });
    const onClose = vi.fn();
    render(UpdateDialog, { props: { onClose } });
    await waitFor(() => expect(heading()).toBe('Du bist aktuell ✓'));
    expect(screen.getByText('20260509-1743')).toBeTruthy();
    expect(screen.getByText('Kanal: stabil')).toBeTruthy();
    await fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();
    await fireEvent.click(screen.getByText('OK'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a failing check shows the host error unchanged', async () => {
    fakeHost({ check_for_update: async () => Promise.reject('Update-Server: HTTP 503') });
    render(UpdateDialog, { props: { onClose: () => {} } });
    await waitFor(() => expect(heading()).toBe('Fehler'));
    expect(screen.getByText('Update-Server: HTTP 503')).toBeTruthy();
  });

  it('unticked: downloads with progress, applies, and parks no session', async () => {
    let finishDownload: (path: string) => void = () => {};
    const host = fakeHost({
      check_for_update: async () => AVAILABLE,
      download_update: () => new Promise((resolve) => (finishDownload = resolve)),
      apply_update: () => new Promise(() => {}) // the host restarts instead of answering
    });
    const onClose = vi.fn();
    render(UpdateDialog, { props: { onClose } });
    await waitFor(() => expect(heading()).toBe('Update verfügbar'));
    expect(screen.getByText('20260601-0900')).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Versionshinweise' })).toBeNull();

    await fireEvent.click(screen.getByText('Installieren'));
    await waitFor(() => expect(host.listeners.has('update-progress')).toBe(true));
    expect(heading()).toBe('Lade Update…');
    host.emit({ downloaded: 5_242_880, total: 10_485_760 });
    await waitFor(() => expect(screen.getByText('5.0 MB / 10.0 MB (50%)')).toBeTruthy());
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
    // No closing button while the download runs, so Escape keeps the progress in view.
    await fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();

    finishDownload('/tmp/zentavo-update/zentavo-desktop.new');
    await waitFor(() => expect(heading()).toBe('Tausche Binary, App startet neu…'));
    expect(host.listeners.has('update-progress')).toBe(false);
    expect(host.calls).toEqual([
      ['check_for_update', undefined],
      ['download_update', { downloadUrl: AVAILABLE.download_url, expectedSha256: AVAILABLE.sha256 }],
      ['apply_update', { updatePath: '/tmp/zentavo-update/zentavo-desktop.new' }]
    ]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(localStorage.getItem(RESUME_TOKEN_KEY)).toBeNull();
  });

  it('ticked: parks the session first and drops the token again when the download fails', async () => {
    let tokenDuringDownload: string | null = null;
    fakeHost({
      check_for_update: async () => ({ ...AVAILABLE, notes: 'Zeile 1\nZeile 2' }),
      download_update: async () => {
        tokenDuringDownload = localStorage.getItem(RESUME_TOKEN_KEY);
        throw 'SHA256-Mismatch: erwartet AB, berechnet cd';
      }
    });
    render(UpdateDialog, { props: { onClose: () => {} } });
    await waitFor(() => expect(heading()).toBe('Update verfügbar'));
    expect(screen.getByRole('region', { name: 'Versionshinweise' }).textContent).toBe('Zeile 1\nZeile 2');
    await fireEvent.click(screen.getByRole('checkbox'));
    await fireEvent.click(screen.getByText('Installieren'));
    await waitFor(() => expect(heading()).toBe('Fehler'));
    expect(screen.getByText('SHA256-Mismatch: erwartet AB, berechnet cd')).toBeTruthy();
    expect(tokenDuringDownload).toBe('tok-1');
    expect(localStorage.getItem(RESUME_TOKEN_KEY)).toBeNull();
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect([url, init.method, init.credentials, init.body]).toEqual(['/api/auth/save-resume', 'POST', 'include', undefined]);
  });

  it('a failed parking is silent and the install goes on', async () => {
    fetchMock.mockImplementation(async () => new Response('{"detail":"Nicht angemeldet"}', { status: 401 }));
    const host = fakeHost({
      check_for_update: async () => AVAILABLE,
      download_update: async () => '/tmp/x.new',
      apply_update: () => new Promise(() => {})
    });
    render(UpdateDialog, { props: { onClose: () => {} } });
    await waitFor(() => expect(heading()).toBe('Update verfügbar'));
    await fireEvent.click(screen.getByRole('checkbox'));
    await fireEvent.click(screen.getByText('Installieren'));
    await waitFor(() => expect(heading()).toBe('Tausche Binary, App startet neu…'));
    expect(host.calls.map(([c]) => c)).toEqual(['check_for_update', 'download_update', 'apply_update']);
    expect(localStorage.getItem(RESUME_TOKEN_KEY)).toBeNull();
  });
});

describe('update check failures', () => {
  it('says the server was not reached for a transport failure and keeps other messages', async () => {
    const { checkFailureText } = await import('./update');
    expect(checkFailureText('HTTP-Fehler: https://u.example/latest/update.json: Could not resolve host: u.example')).toEqual({
      text: 'Update-Server nicht erreichbar',
      detail: 'HTTP-Fehler: https://u.example/latest/update.json: Could not resolve host: u.example'
    });
    expect(checkFailureText('HTTP-Fehler: https://u.example/latest/update.json: HTTP-Status 404').text).toBe(
      'HTTP-Fehler: https://u.example/latest/update.json: HTTP-Status 404'
    );
    expect(checkFailureText(new Error('Manifest unlesbar')).text).toBe('Manifest unlesbar');
  });
});
