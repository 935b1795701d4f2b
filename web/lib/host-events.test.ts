import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listenToHost } from './host-events';
import { notify } from './notify.svelte';

// The bridge as the host installs it: commands, and events the test sends.
function fakeBridge() {
  const handlers = new Map<string, (event: unknown) => void>();
  const invoke = vi.fn(async (_command: string, _args?: Record<string, unknown>) => null as unknown);
  window.__ZV_BRIDGE__ = {
    core: { invoke },
    event: {
      listen: async (name: string, handler: (event: unknown) => void) => {
        handlers.set(name, handler);
        return () => handlers.delete(name);
      }
    }
  };
  const send = (name: string, payload: unknown) => handlers.get(name)?.({ event: name, payload });
  return { invoke, send, handlers };
}

beforeEach(() => {
  notify.clear();
  window.__ZV_BACKEND_URL = 'http://127.0.0.1:8765';
  window.history.replaceState(null, '', '/dashboard/transactions');
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__ZV_BRIDGE__;
  delete window.__ZV_BACKEND_URL;
});

describe('events from the desktop host', () => {
  it('a saved download becomes a notification whose buttons open the file or its folder by id', async () => {
    const bridge = fakeBridge();
    await listenToHost(async () => {});
    bridge.send('download-finished', { id: 4, fileName: 'buchung-7 (2).pdf', folder: '/home/anna/Downloads' });
    const [toast] = notify.items;
    expect(toast).toMatchObject({ kind: 'success', message: 'Download gespeichert: buchung-7 (2).pdf',
                                  detail: '/home/anna/Downloads' });
    expect(toast.actions?.map((a) => a.label)).toEqual(['Öffnen', 'Ordner öffnen']);
    toast.actions?.[0].run();
    toast.actions?.[1].run();
    expect(bridge.invoke.mock.calls).toEqual([
      ['open_download', { id: 4 }],
      ['open_download_folder', { id: 4 }]
    ]);
  });

  it('a failed download and a failed opening are shown as errors', async () => {
    const bridge = fakeBridge();
    bridge.invoke.mockRejectedValueOnce('Dieser Download ist unbekannt');
    await listenToHost(async () => {});
    bridge.send('download-failed', { fileName: 'abbruch.pdf', error: 'Die Verbindung brach ab' });
    bridge.send('download-finished', { id: 1, fileName: 'a.pdf', folder: '/tmp' });
    notify.items[1].actions?.[0].run();
    await vi.waitFor(() => expect(notify.items).toHaveLength(3));
    expect(notify.items.filter((n) => n.kind === 'error').map((n) => [n.message, n.detail])).toEqual([
      ['Download fehlgeschlagen: abbruch.pdf', 'Die Verbindung brach ab'],
      ['Öffnen fehlgeschlagen', 'Dieser Download ist unbekannt']
    ]);
  });

  it('after a backend restart the forgotten session sends the page to the login', async () => {
    const bridge = fakeBridge();
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) =>
        url.endsWith('/api/auth/status')
          ? new Response('{"configured":true}', { status: 200 })
          : new Response('{"detail":"Nicht angemeldet"}', { status: 401 })
      )
    );
    const navigate = vi.fn(async () => {});
    const stop = await listenToHost(navigate);
    bridge.send('backend-restarted', {});
    await vi.waitFor(() => expect(navigate).toHaveBeenCalledWith('/login'));
    expect(notify.items).toEqual([]); // the session probe is quiet
    stop();
    expect(bridge.handlers.size).toBe(0);
  });
});
