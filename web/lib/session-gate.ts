// Decides on every full page load whether the user must set up, log in, or may stay.
import type { components } from './api-types';
import { api } from './api';
import { ApiError } from './api-error';
import { notify } from './notify.svelte';
import { markSessionActive, sessionLost } from './session-lost';
import { type SessionInfo, sessionRole } from './session-role.svelte';

export const RESUME_TOKEN_KEY = 'zv-resume-token';

export type AuthStatus = components['schemas']['StatusOut'];

// The desktop host restarts its whole process after an update, and session storage
// does not outlive the process; local storage is kept on disk, so the token waits
// there. The backend accepts it only within a minute of parking, and only once.
function tokenStores(): Storage[] {
  return [sessionStorage, localStorage];
}

/** Keeps the token of a session parked before a self-update for the next page load. */
export function keepResumeToken(token: string): void {
  localStorage.setItem(RESUME_TOKEN_KEY, token);
}

/** Removes a parked session's token wherever it was kept. */
export function dropResumeToken(): void {
  for (const store of tokenStores()) store.removeItem(RESUME_TOKEN_KEY);
}

/** The kept token, removed from storage at once so it is tried at most once. */
function takeResumeToken(): string | null {
  let token: string | null = null;
  for (const store of tokenStores()) token ??= store.getItem(RESUME_TOKEN_KEY);
  dropResumeToken();
  return token;
}

/** Restores a session parked before a self-update; the token is tried at most once. */
export async function restoreParkedSession(): Promise<boolean> {
  let token: string | null = null;
  try {
    token = takeResumeToken();
  } catch {
    return false;
  }
  if (!token) return false;
  try {
    sessionRole.learn(await api.post<SessionInfo>('/auth/restore-resume', { token }));
    return true;
  } catch {
    return false;
  }
}

/** The gate's questions to the backend for one path, on their way. */
export interface SessionQuestions {
  path: string;
  status: Promise<AuthStatus>;
  /** Not asked on the login and set-up screens, which need no session. */
  me: Promise<SessionInfo> | null;
}

/**
 * Asks the backend what the gate needs to know for `path`, both questions at once: the
 * page load asks as soon as its first code runs, while the screens' code still loads. When
 * the page's HTML has already sent them for this path, their answers are taken, once.
 */
function askSession(path: string): SessionQuestions {
  const sent = window.__ZV_SESSION_ASKED;
  delete window.__ZV_SESSION_ASKED;
  const fromHtml = sent?.path === path ? sent : undefined;
  const status = api.get<AuthStatus>('/auth/status', { sent: fromHtml?.status });
  const needsMe = path !== '/setup' && path !== '/login';
  const me = needsMe ? api.get<SessionInfo>('/auth/me', { sent: fromHtml?.me ?? undefined }) : null;
  // awaited (or deliberately left) by runSessionGate; no unhandled rejection meanwhile
  status.catch(() => {});
  me?.catch(() => {});
  return { path, status, me };
}

let askedAtLoad: SessionQuestions | null = null;

/**
 * Asks the gate's questions for the page load's path before the screens' code has loaded;
 * answers whether there is a session (false also when it is not asked or unknown).
 */
export function askSessionAtLoad(path: string): Promise<boolean> {
  const sent = window.__ZV_SESSION_ASKED?.path === path ? window.__ZV_SESSION_ASKED.me : null;
  askedAtLoad = askSession(path);
  if (sent) return sent.then((answer) => answer.ok, () => false);
  return askedAtLoad.me?.then(() => true, () => false) ?? Promise.resolve(false);
}

/**
 * Runs the gate for `path` and resolves once any redirect has finished, so the
 * requested screen never flashes up before it. Questions the page load asked for this
 * path are used once; otherwise the gate asks now.
 */
export async function runSessionGate(path: string, navigate: (to: string) => Promise<unknown>): Promise<void> {
  const asked = askedAtLoad;
  askedAtLoad = null;
  const questions = asked?.path === path ? asked : askSession(path);
  let status: AuthStatus;
  try {
    status = await questions.status;
  } catch (error) {
    // The service runs but could not start (its database): the reason is all the user
    // can act on, and every later request would only repeat it.
    if (error instanceof ApiError && error.status === 503) notify.error('Zentavo ist nicht bereit', error.message);
    // Backend unreachable: show what was asked for; the frame shows the offline banner.
    return;
  }

  if (status?.configured !== true) {
    if (path !== '/setup') await navigate('/setup');
    return;
  }
  if (path === '/setup') {
    await navigate('/login');
    return;
  }
  if (path === '/login') return;

  try {
    // the role is known before the first screen renders, so no write control shows enabled first
    sessionRole.learn(await (questions.me ?? api.get<SessionInfo>('/auth/me')));
    markSessionActive();
    return;
  } catch {
    // no session (or none reachable): try a parked one first
  }
  if (await restoreParkedSession()) return;
  // a session this tab had is gone: the login says so and leads back here
  sessionLost(window.location);
  await navigate('/login');
}
