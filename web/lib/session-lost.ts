// A session that ends while the user works (the backend restarted, or the session idled
// out): the login says why and leads back to the screen the user was on.

const ACTIVE_KEY = 'zv-session-active';
const RETURN_KEY = 'zv-return-to';

export const SESSION_LOST_REASON =
  'Ihre Sitzung wurde beendet – das Programm im Hintergrund wurde neu gestartet oder Sie waren länger ' +
  'inaktiv. Bitte melden Sie sich erneut an; danach geht es auf der zuletzt geöffneten Seite weiter.';

let onLost: ((returnTo: string) => void) | null = null;
// Requests still on their way when the loss was noticed end the same way; until the next
// login they are part of the same news and stay quiet.
let lost = false;

/** After a login or a confirmed session. */
export function markSessionActive(): void {
  lost = false;
  sessionStorage.setItem(ACTIVE_KEY, '1');
}

/** After the user's own logout: nothing was lost. */
export function markLoggedOut(): void {
  lost = false;
  sessionStorage.removeItem(ACTIVE_KEY);
  sessionStorage.removeItem(RETURN_KEY);
}

/** Only screens of the dashboard are a place to come back to. */
function returnPathOf(location: { pathname: string; search: string }): string | null {
  return location.pathname.startsWith('/dashboard') ? location.pathname + location.search : null;
}

/**
 * Called when the backend no longer knows the session. Answers true when the session was
 * active, so the caller may stay quiet about the failed request: the login explains it.
 */
export function sessionLost(location: { pathname: string; search: string }): boolean {
  if (lost) return true;
  if (sessionStorage.getItem(ACTIVE_KEY) !== '1') return false;
  lost = true;
  sessionStorage.removeItem(ACTIVE_KEY);
  const back = returnPathOf(location);
  if (back) sessionStorage.setItem(RETURN_KEY, back);
  onLost?.(back ?? '/dashboard');
  return true;
}

/** The frame's way to the login page. */
export function whenSessionLost(handler: (returnTo: string) => void): () => void {
  onLost = handler;
  return () => {
    if (onLost === handler) onLost = null;
  };
}

/** For the login page: the reason to show (once) and where to go after the login. */
export function takeReturnPath(): string | null {
  const back = sessionStorage.getItem(RETURN_KEY);
  sessionStorage.removeItem(RETURN_KEY);
  return back && back.startsWith('/dashboard') ? back : null;
}

export function pendingReturn(): boolean {
  return sessionStorage.getItem(RETURN_KEY) !== null;
}
