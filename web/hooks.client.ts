// The page's client hooks: what a page load asks the backend first, and German text for
// the error page of routes that cannot be shown.
import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { startFirstRequests } from '$lib/early-request';
import { askSessionAtLoad } from '$lib/session-gate';

// The page load asks the backend what it needs first while the screens' code is still
// loading: the session gate's questions (sent by the page's HTML where it can), and once a
// session is known, the opened screen's first rows. Asked together, the screen's requests
// held up the gate's answers.
export const init: ClientInit = async () => {
  const session = askSessionAtLoad(window.location.pathname);
  void session.then((known) => {
    if (known) startFirstRequests(window.location);
  });
  // When the page's HTML already has the answer, the screen's requests leave before the
  // router's start-up work; otherwise the router does not wait for the backend.
  await Promise.race([session, new Promise((resolve) => setTimeout(resolve, 0))]);
};

export const handleError: HandleClientError = ({ error, status, message }) => {
  if (status === 404) return { message: 'Seite nicht gefunden' };
  console.error('[ZV-Debug] FEHLER (Seite):', error);
  return { message: error instanceof Error && error.message ? error.message : `Unerwarteter Fehler (${message})` };
};
