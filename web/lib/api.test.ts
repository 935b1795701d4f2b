import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, isQuietPath } from './api';
import { notify } from './notify.svelte';
import { online } from './online.svelte';

type Reply = { status: number; body?: string; statusText?: string };

let calls: { url: string; init: RequestInit }[] = [];

function answer(reply: Reply) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response(reply.status === 204 ? null : (reply.body ?? ''), {
        status: reply.status,
        statusText: reply.statusText ?? ''
      });
    })
  );
}

function refuse(message = 'Failed to fetch') {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      throw new TypeError(message);
    })
  );
}

beforeEach(async () => {
  // As on a fresh page: no logout pending (the client remembers one across requests).
  answer({ status: 200, body: '{}' });
  await api.post('/auth/login', {});
  calls = [];
  notify.clear();
  online.markOnline();
  delete window.__ZV_BACKEND_URL;
  delete window.__ZV_IS_DESKTOP;
  window.history.replaceState(null, '', '/');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('error messages', () => {
  it.each([
    [422, JSON.stringify({ detail: [{ loc: ['body', 'pin'], msg: 'field required' }, 'other'] }), '', 'body.pin: field required; other'],
    [422, JSON.stringify({ detail: [{ msg: 'no loc' }] }), '', ': no loc'],
    [422, JSON.stringify({ detail: [{ loc: ['q'], type: 'x' }] }), '', 'q: {"loc":["q"],"type":"x"}'],
    [500, '<html>boom</html>', 'Internal Server Error', 'Internal Server Error'],
    [404, JSON.stringify({ detail: { msg: 'gone' } }), '', 'gone'],
    [404, JSON.stringify({ detail: { code: 3 } }), '', '{"code":3}'],
    [400, JSON.stringify({ error: 'x' }), '', 'HTTP 400'],
    [409, JSON.stringify({ detail: null }), '', 'HTTP 409'],
    [409, JSON.stringify({ detail: 7 }), '', 'HTTP 409'],
    [401, JSON.stringify({ detail: 'Falsche PIN' }), '', 'Falsche PIN'],
    // a non-JSON answer without status text still names what happened
    [502, 'oops', '', 'HTTP 502']
  ])('status %i with body %s rejects with the built message', async (status, body, statusText, message) => {
    answer({ status, body, statusText });
    await expect(api.get('/accounts')).rejects.toThrow(message);
    await expect(api.get('/accounts')).rejects.toHaveProperty('message', message);
    expect(notify.items.at(-1)).toMatchObject({ kind: 'error', message: 'GET /accounts fehlgeschlagen', detail: message });
  });
});

describe('request building', () => {
  it('sends a body only for a real value and always includes credentials', async () => {
    answer({ status: 200, body: '{}' });
    await api.post('/auth/logout');
    await api.post('/banks/sync-all', {});
    await api.patch('/accounts/3', { include_in_total: false });
    await api.post('/accounts/reorder', [2, 1]);
    await api.put('/x', 0);

    expect(calls.map((c) => c.init.body)).toEqual([undefined, '{}', '{"include_in_total":false}', '[2,1]', undefined]);
    expect(calls[0].init.headers).toBeUndefined();
    expect(calls[1].init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(calls.every((c) => c.init.credentials === 'include')).toBe(true);
    expect(calls.map((c) => c.init.method)).toEqual(['POST', 'POST', 'PATCH', 'POST', 'PUT']);
  });

  it('resolves 204 with nothing and other answers with their JSON', async () => {
    answer({ status: 204 });
    await expect(api.delete('/rules/1')).resolves.toBeUndefined();
    answer({ status: 200, body: '[{"id":1}]' });
    await expect(api.get('/accounts')).resolves.toEqual([{ id: 1 }]);
  });

  it('rejects a 2xx answer that is not JSON without a notification', async () => {
    answer({ status: 200, body: 'not json' });
    await expect(api.get('/accounts')).rejects.toThrow();
    expect(notify.items).toEqual([]);
  });
});

describe('base URL', () => {
  it('prefers the injected URL', async () => {
    window.__ZV_BACKEND_URL = 'http://127.0.0.1:4000';
    answer({ status: 200, body: '{}' });
    await api.get('/auth/status');
    expect(calls[0].url).toBe('http://127.0.0.1:4000/api/auth/status');
  });

  it('takes the backend query parameter and keeps it after the query is gone', async () => {
    window.history.replaceState(null, '', '/?backend=http://127.0.0.1:8765');
    answer({ status: 200, body: '{}' });
    await api.get('/accounts');
    expect(calls[0].url).toBe('http://127.0.0.1:8765/api/accounts');
    expect(window.__ZV_IS_DESKTOP).toBe(true);

    window.history.replaceState(null, '', '/dashboard');
    await api.get('/accounts');
    expect(calls[1].url).toBe('http://127.0.0.1:8765/api/accounts');
  });

  it.each(['/?backend=', '/?backend=https://evil.example', '/?backend=http://10.0.0.1:80', '/?backend=javascript:alert(1)'])(
    'ignores an empty or non-loopback backend parameter (%s)',
    async (address) => {
      window.history.replaceState(null, '', address);
      answer({ status: 200, body: '{}' });
      await api.get('/accounts');
      expect(calls[0].url).toBe('/api/accounts');
      expect(window.__ZV_IS_DESKTOP).toBeUndefined();
    }
  );
});

describe('quiet paths and connectivity', () => {
  it('treats /auth/me and /auth/status as quiet prefixes only', () => {
    expect(isQuietPath('/auth/me')).toBe(true);
    expect(isQuietPath('/auth/me/anything')).toBe(true);
    expect(isQuietPath('/auth/status')).toBe(true);
    expect(isQuietPath('/auth/login')).toBe(false);
    expect(isQuietPath('/accounts')).toBe(false);
  });

  it('raises no notification for a 401 on /auth/me but does for /accounts', async () => {
    answer({ status: 401, body: '{"detail":"Nicht angemeldet"}' });
    await expect(api.get('/auth/me')).rejects.toThrow('Nicht angemeldet');
    expect(notify.items).toEqual([]);
    await expect(api.get('/accounts')).rejects.toThrow('Nicht angemeldet');
    expect(notify.items.map((n) => n.message)).toEqual(['GET /accounts fehlgeschlagen']);
  });

  it('takes back the error notification of a request once the same request succeeds', async () => {
    answer({ status: 401, body: '{"detail":"PIN falsch"}' });
    await expect(api.post('/auth/login', { pin: '0000' })).rejects.toThrow('PIN falsch');
    answer({ status: 500, body: '{"detail":"kaputt"}' });
    await expect(api.get('/accounts?limit=5')).rejects.toThrow('kaputt');
    expect(notify.items.map((n) => n.message)).toEqual(['POST /auth/login fehlgeschlagen', 'GET /accounts?limit=5 fehlgeschlagen']);

    answer({ status: 200, body: '{}' });
    await api.post('/auth/login', { pin: '1234' });
    expect(notify.items.map((n) => n.message)).toEqual(['GET /accounts?limit=5 fehlgeschlagen']);
    // the same path with another query counts as the same request
    answer({ status: 200, body: '[]' });
    await api.get('/accounts');
    expect(notify.items).toEqual([]);
  });

  it('keeps an expected status quiet for the screen that asks about it, and only that status', async () => {
    answer({ status: 409, body: '{"detail":"Trotzdem senden?"}' });
    await expect(api.post('/transfer/initiate', {}, { expectedStatuses: [409] })).rejects.toMatchObject({
      status: 409,
      message: 'Trotzdem senden?'
    });
    expect(notify.items).toEqual([]);
    answer({ status: 422, body: '{"detail":"IBAN ungültig"}' });
    await expect(api.post('/transfer/initiate', {}, { expectedStatuses: [409] })).rejects.toThrow('IBAN ungültig');
    expect(notify.items.map((n) => n.message)).toEqual(['POST /transfer/initiate fehlgeschlagen']);
  });

  it('goes offline quietly when /auth/status is refused', async () => {
    refuse('Failed to fetch');
    await expect(api.get('/auth/status')).rejects.toHaveProperty(
      'message',
      'Verbindung zum Backend fehlgeschlagen: GET /auth/status — Failed to fetch'
    );
    expect(online.isOnline).toBe(false);
    expect(online.lastError).toBe('Failed to fetch');
    expect(notify.items).toEqual([]);
  });

  it('marks offline before raising the notification of a refused request', async () => {
    refuse('connection refused');
    let onlineWhenNotified: boolean | undefined;
    const original = notify.error.bind(notify);
    vi.spyOn(notify, 'error').mockImplementation((message, detail) => {
      onlineWhenNotified = online.isOnline;
      return original(message, detail);
    });
    await expect(api.post('/banks/sync-all', {})).rejects.toThrow(
      'Verbindung zum Backend fehlgeschlagen: POST /banks/sync-all — connection refused'
    );
    expect(onlineWhenNotified).toBe(false);
    expect(notify.items.at(-1)).toMatchObject({
      kind: 'error',
      message: 'Verbindung zum Backend fehlgeschlagen: POST /banks/sync-all',
      detail: 'connection refused'
    });
  });

  it('comes back online with the next answer, even a 500', async () => {
    refuse();
    await expect(api.get('/auth/status')).rejects.toThrow();
    answer({ status: 500, body: '', statusText: 'Internal Server Error' });
    await expect(api.get('/accounts')).rejects.toThrow('Internal Server Error');
    expect(online.isOnline).toBe(true);
    expect(online.lastError).toBeNull();
  });
});

describe('logout', () => {
  it('keeps "not logged in" answers quiet from the logout until the next login', async () => {
    answer({ status: 204 });
    await api.post('/auth/logout');
    answer({ status: 401, body: '{"detail":"Nicht angemeldet"}' });
    await expect(api.get('/accounts')).rejects.toThrow('Nicht angemeldet');
    expect(notify.items).toEqual([]);
    // other failures still show
    answer({ status: 500, body: '{"detail":"kaputt"}' });
    await expect(api.get('/accounts')).rejects.toThrow('kaputt');
    expect(notify.items.map((n) => n.message)).toEqual(['GET /accounts fehlgeschlagen']);

    answer({ status: 200, body: '{}' });
    await api.post('/auth/login', { pin: '1234' });
    answer({ status: 401, body: '{"detail":"Nicht angemeldet"}' });
    await expect(api.get('/banks')).rejects.toThrow('Nicht angemeldet');
    expect(notify.items.map((n) => n.message)).toEqual(['GET /accounts fehlgeschlagen', 'GET /banks fehlgeschlagen']);
  });

  it('a logout that did not happen leaves the notifications as they were', async () => {
    refuse();
    await expect(api.post('/auth/logout')).rejects.toThrow();
    answer({ status: 401, body: '{"detail":"Nicht angemeldet"}' });
    await expect(api.get('/accounts')).rejects.toThrow('Nicht angemeldet');
    expect(notify.items.map((n) => n.message)).toContain('GET /accounts fehlgeschlagen');
  });
});

describe('file uploads', () => {
  it('sends the fields as one form and answers the parsed body', async () => {
    answer({ status: 200, body: JSON.stringify({ count: 3 }) });
    const file = new File(['<xml/>'], 'liste.xml');
    await expect(api.upload('/banks/institute-directory', { file, pin: '1234' })).resolves.toEqual({ count: 3 });
    const sent = calls[0].init.body as FormData;
    expect([calls[0].url, calls[0].init.method, calls[0].init.credentials]).toEqual(['/api/banks/institute-directory', 'POST', 'include']);
    expect([(sent.get('file') as File).name, sent.get('pin')]).toEqual(['liste.xml', '1234']);
  });

  it('rejects a refused file with the backend message and leaves the notifications to the screen', async () => {
    answer({ status: 422, body: JSON.stringify({ detail: 'Die Datei ist keine CAMT-Datei.' }) });
    await expect(api.upload('/accounts/1/import-camt', { file: new File(['x'], 'a.txt') })).rejects.toMatchObject({
      message: 'Die Datei ist keine CAMT-Datei.',
      status: 422
    });
    expect(notify.items).toEqual([]);
  });
});
