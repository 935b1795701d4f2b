// Decides on every full page load whether the user must set up, log in, or may stay.
import { api } from './api';

export const RESUME_TOKEN_KEY = 'zv-resume-token';

export interface AuthStatus {
  configured: boolean;
}

/** Restores a session parked before a self-update; the token is tried at most once. */
export async function restoreParkedSession(): Promise<boolean> {
  let token: string | null = null;
  try {
    token = sessionStorage.getItem(RESUME_TOKEN_KEY);
    sessionStorage.removeItem(RESUME_TOKEN_KEY);
  } catch {
    return false;
  }
  if (!token) return false;
  try {
    await api.post('/auth/restore-resume', { token });
    return true;
  } catch {
    return false;
  }
}

/**
 * Runs the gate for `path` and resolves once any redirect has finished, so the
 * requested screen never flashes up before it.
 */
export async function runSessionGate(path: string, navigate: (to: string) => Promise<unknown>): Promise<void> {
  let status: AuthStatus;
  try {
    status = await api.get<AuthStatus>('/auth/status');
  } catch {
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
    await api.get('/auth/me');
    return;
  } catch {
    // no session (or none reachable): try a parked one first
  }
  if (!(await restoreParkedSession())) await navigate('/login');
}
