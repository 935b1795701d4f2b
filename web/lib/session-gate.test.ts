import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RESUME_TOKEN_KEY, askSessionAtLoad, runSessionGate } from './session-gate';
import { notify } from './notify.svelte';
import { SessionRole, sessionRole } from './session-role.svelte';

// A stand-in backend: status configured or not, a session or not, one valid resume token.
function backend(opts: {
  configured?: boolean;
  session?: boolean;
  readonly?: boolean;
  validToken?: string;
  down?: boolean;
  failedStart?: string;
}) {
  const requests: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const path = url.replace(/^.*\/api/, '');
      requests.push(`${init.method} ${path}`);
      if (opts.down) throw new TypeError('Failed to fetch');
      const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
      if (opts.failedStart) return json(503, { detail: opts.failedStart });
      if (path === '/auth/status') return json(200, { configured: !!opts.configured });
      if (path === '/auth/me') return opts.session ? json(200, { readonly: !!opts.readonly }) : json(401, { detail: 'Nicht angemeldet' });
      if (path === '/auth/restore-resume') {
        const token = JSON.parse(String(init.body)).token;
        return token === opts.validToken ? json(200, { ok: true }) : json(401, { detail: 'Token ungültig' });
      }
      return json(404, { detail: 'Not Found' });
    })
  );
  return requests;
}

async function gate(path: string) {
  const visited: string[] = [];
  await runSessionGate(path, async (to) => void visited.push(to));
  return visited;
}

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  notify.clear();
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__ZV_BACKEND_URL;
  delete window.__ZV_BRIDGE__;
  delete window.__ZV_SESSION_ASKED;
  window.history.replaceState(null, '', '/');
});

// The script the page's HTML runs before any of its code has loaded.
const htmlScript = /<script>([\s\S]*?)<\/script>/.exec(readFileSync('web/static/index.html', 'utf8'))![1];

describe('session gate', () => {
  it.each([
    ['not configured, /dashboard', { configured: false }, '/dashboard', ['/setup']],
    ['not configured, /setup', { configured: false }, '/setup', []],
    ['configured, /setup with a session', { configured: true, session: true }, '/setup', ['/login']],
    ['configured, /login', { configured: true, session: true }, '/login', []],
    ['configured, no session', { configured: true }, '/dashboard/banks', ['/login']],
    ['configured, session', { configured: true, session: true }, '/dashboard', []],
    ['backend down', { down: true }, '/dashboard', []]
  ])('%s', async (_name, opts, path, expected) => {
    const requests = backend(opts);
    expect(await gate(path)).toEqual(expected);
    if (path === '/setup' || path === '/login') expect(requests).not.toContain('GET /auth/me');
    expect(notify.items).toEqual([]);
  });

  it('names the reason when the service could not start', async () => {
    const reason = 'Zentavo konnte die Datenbank nicht öffnen: die Datei ist beschädigt';
    backend({ failedStart: reason });
    expect(await gate('/login')).toEqual([]);
    expect(notify.items.map((item) => [item.kind, item.message, item.detail])).toEqual([
      ['error', 'Zentavo ist nicht bereit', reason]
    ]);
  });

  it('restores a parked session once and removes the token', async () => {
    const requests = backend({ configured: true, validToken: 'tok-1' });
    sessionStorage.setItem(RESUME_TOKEN_KEY, 'tok-1');
    expect(await gate('/dashboard/banks')).toEqual([]);
    expect(sessionStorage.getItem(RESUME_TOKEN_KEY)).toBeNull();
    expect(requests).toEqual(['GET /auth/status', 'GET /auth/me', 'POST /auth/restore-resume']);
  });

  it('finds a token kept in local storage, where it outlives the restart of the desktop host', async () => {
    const requests = backend({ configured: true, validToken: 'tok-2' });
    localStorage.setItem(RESUME_TOKEN_KEY, 'tok-2');
    expect(await gate('/dashboard')).toEqual([]);
    expect(localStorage.getItem(RESUME_TOKEN_KEY)).toBeNull();
    expect(requests.at(-1)).toBe('POST /auth/restore-resume');
  });

  it('sends the user to the login when the parked session is refused, and drops the token', async () => {
    backend({ configured: true, validToken: 'tok-1' });
    sessionStorage.setItem(RESUME_TOKEN_KEY, 'stale');
    expect(await gate('/dashboard')).toEqual(['/login']);
    expect(sessionStorage.getItem(RESUME_TOKEN_KEY)).toBeNull();
    expect(notify.items.map((n) => n.message)).toEqual(['POST /auth/restore-resume fehlgeschlagen']);
  });

  it('asks both questions at once at load and uses their answers once, only for that path', async () => {
    const requests = backend({ configured: true, session: true });
    const session = askSessionAtLoad('/dashboard');
    expect(await gate('/dashboard')).toEqual([]);
    expect(await session).toBe(true); // the screen's own first requests may follow
    expect(requests).toEqual(['GET /auth/status', 'GET /auth/me']);
    // a later run of the gate, and one for another path, ask afresh
    backend({ configured: true });
    expect(await gate('/dashboard')).toEqual(['/login']);
    const noSession = askSessionAtLoad('/dashboard');
    const asked = backend({ configured: false });
    expect(await gate('/dashboard/banks')).toEqual(['/setup']);
    expect(asked).toEqual(['GET /auth/status', 'GET /auth/me']);
    expect(await noSession).toBe(false);
    expect(await askSessionAtLoad('/login')).toBe(false); // the session is not asked there
  });

  it.each([
    ['the page own origin', {}, '/dashboard', ['/auth/status', '/auth/me']],
    ['the address the host wrote', { injected: 'http://127.0.0.1:8765' }, '/dashboard', ['http://127.0.0.1:8765/api/auth/status', 'http://127.0.0.1:8765/api/auth/me']],
    ['the login, which needs no session', {}, '/login', ['/auth/status']],
    ['an address from the query, checked by the code', {}, '/dashboard?backend=http://127.0.0.1:9', []],
    ['a reloaded host window, whose host names the address', { bridge: true }, '/dashboard', []]
  ])('the HTML asks the gate questions ahead for %s; the gate takes them once', async (_name, host, address, sentByHtml) => {
    const requests = backend({ configured: true, session: true });
    window.history.replaceState(null, '', address);
    if ('injected' in host) window.__ZV_BACKEND_URL = host.injected;
    if ('bridge' in host) window.__ZV_BRIDGE__ = {};
    new Function(htmlScript)();
    const urls = vi.mocked(fetch).mock.calls.map(([url]) => String(url).replace(/^\/api/, ''));
    expect(urls).toEqual(sentByHtml);

    const path = window.location.pathname;
    const session = askSessionAtLoad(path);
    expect(await gate(path)).toEqual([]);
    expect(await session).toBe(path !== '/login');
    // what the HTML asked is not asked again; what it left out the gate asks itself
    const expected = path === '/login' ? ['GET /auth/status'] : ['GET /auth/status', 'GET /auth/me'];
    expect(requests).toEqual(expected);
    expect(notify.items).toEqual([]);
    // a later gate asks afresh
    await gate(path);
    expect(requests).toHaveLength(expected.length * 2);
  });

  it('reports the answers the HTML got as its own: no session leads to the login, a refused start is named', async () => {
    backend({ configured: true });
    window.history.replaceState(null, '', '/dashboard');
    new Function(htmlScript)();
    expect(await askSessionAtLoad('/dashboard')).toBe(false);
    expect(await gate('/dashboard')).toEqual(['/login']);
    expect(notify.items).toEqual([]);

    backend({ failedStart: 'Zentavo konnte die Datenbank nicht öffnen' });
    new Function(htmlScript)();
    expect(await gate('/dashboard')).toEqual([]);
    expect(notify.items.map((item) => item.message)).toEqual(['Zentavo ist nicht bereit']);
  });

  // the screen renders only after the gate, so its write controls never show enabled first
  it.each([
    ['writable session', false],
    ['read-only session', true]
  ])('knows the role of a %s before the screen renders', async (_name, readonly) => {
    backend({ configured: true, session: true, readonly });
    await gate('/dashboard');
    expect(sessionRole.readonly).toBe(readonly);
    expect(sessionRole.confirmedReadonly).toBe(readonly);
  });

  it('locks writing while the role is not known', () => {
    const role = new SessionRole();
    expect(role.readonly).toBe(true);
    expect(role.writeTitle('eigener Titel')).toBe('eigener Titel');
  });
});
