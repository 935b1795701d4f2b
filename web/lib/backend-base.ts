// Where the backend lives: the URL the host injected, else the `backend` query
// parameter of a page the host opened as its fallback, else the page's own origin.

// The query parameter comes from the address bar, so anyone can put it into a
// link. Only a loopback backend is accepted: a foreign server must never receive
// the PIN or the session.
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function parseLoopbackBackend(value: string | null): string | null {
  if (!value) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' || !LOOPBACK_HOSTS.has(url.hostname)) return null;
  if (url.username || url.password || url.search || url.hash) return null;
  if (url.pathname !== '/' && url.pathname !== '') return null;
  return url.origin;
}

export function backendBase(): string {
  const injected = window.__ZV_BACKEND_URL;
  if (typeof injected === 'string' && injected !== '') return injected;

  const fromQuery = parseLoopbackBackend(new URLSearchParams(window.location.search).get('backend'));
  if (fromQuery) {
    // Kept in the global so later in-page navigations, which drop the query, stay on it.
    window.__ZV_BACKEND_URL = fromQuery;
    window.__ZV_IS_DESKTOP = true;
    return fromQuery;
  }
  return '';
}
