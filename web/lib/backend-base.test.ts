import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from './api';
import { resolveBackendBase } from './backend-base';
import { notify } from './notify.svelte';

// The host's bridge as a reloaded page finds it: no injected URL, but get_backend_url.
function hostAnswering(answer: () => Promise<unknown>) {
  const invoke = vi.fn(async (command: string) => {
    if (command !== 'get_backend_url') throw 'Unbekannter Befehl: ' + command;
    return answer();
  });
  window.__ZV_BRIDGE__ = { core: { invoke } };
  return invoke;
}

beforeEach(() => {
  notify.clear();
  delete window.__ZV_BACKEND_URL;
  delete window.__ZV_IS_DESKTOP;
  delete window.__ZV_BRIDGE__;
  window.history.replaceState(null, '', '/dashboard');
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__ZV_BRIDGE__;
});

describe('backend base after a reload inside the host', () => {
  it('asks the host once, before the first request, and keeps the answer in both globals', async () => {
    const invoke = hostAnswering(async () => 'http://127.0.0.1:4711');
    const fetched: string[] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string) => (fetched.push(url), new Response('{}', { status: 200 }))));

    await Promise.all([api.get('/accounts'), api.get('/auth/me')]);
    await api.get('/banks');

    expect(fetched).toEqual([
      'http://127.0.0.1:4711/api/accounts',
      'http://127.0.0.1:4711/api/auth/me',
      'http://127.0.0.1:4711/api/banks'
    ]);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(window.__ZV_BACKEND_URL).toBe('http://127.0.0.1:4711');
    expect(window.__ZV_IS_DESKTOP).toBe(true);
  });

  it('keeps the first load as it was: an injected URL or the query parameter is used without asking', async () => {
    const invoke = hostAnswering(async () => 'http://127.0.0.1:1');
    window.__ZV_BACKEND_URL = 'http://127.0.0.1:8765';
    expect(await resolveBackendBase()).toBe('http://127.0.0.1:8765');
    delete window.__ZV_BACKEND_URL;
    window.history.replaceState(null, '', '/?backend=http://127.0.0.1:9000');
    expect(await resolveBackendBase()).toBe('http://127.0.0.1:9000');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('is the page origin in a plain browser', async () => {
    expect(await resolveBackendBase()).toBe('');
  });

  it.each([
    ['the host rejects', () => Promise.reject('Backend antwortet nicht (Timeout)'), 'Backend antwortet nicht (Timeout)'],
    ['the host knows no URL', () => Promise.resolve(null), 'Die Desktop-App kennt die Adresse des Backends nicht.'],
    ['a foreign address', () => Promise.resolve('http://example.org'), 'Die Desktop-App kennt die Adresse des Backends nicht.']
  ])('when %s the request fails as a connection failure, never against zv://, and the next one asks again', async (_, answer, reason) => {
    const invoke = hostAnswering(answer);
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    await expect(api.get('/accounts')).rejects.toThrow(`Verbindung zum Backend fehlgeschlagen: GET /accounts — ${reason}`);
    await expect(api.get('/accounts')).rejects.toThrow(reason);
    expect(fetch).not.toHaveBeenCalled();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(window.__ZV_BACKEND_URL).toBeUndefined();
  });
});

describe('backend query parameter from the address bar', () => {
  // Anyone can put the parameter into a link: a host that merely begins like a
  // loopback name is somebody else's server and must never get the PIN.
  it.each([
    ['http://127.0.0.1.evil.example:80', ''],
    ['http://127.0.0.1.nip.io:8765', ''],
    ['http://localhost.evil.example:8765', ''],
    ['http://127.0.0.1@evil.example:8765', ''],
    ['https://127.0.0.1:8765', ''],
    ['http://127.0.0.1:8765', 'http://127.0.0.1:8765'],
    ['http://localhost:8765/', 'http://localhost:8765'],
    ['http://[::1]:8765', 'http://[::1]:8765']
  ])('%s gives the backend base "%s"', async (parameter, base) => {
    window.history.replaceState(null, '', `/?backend=${encodeURIComponent(parameter)}`);
    expect(await resolveBackendBase()).toBe(base);
    expect(window.__ZV_BACKEND_URL).toBe(base === '' ? undefined : base);
  });
});
