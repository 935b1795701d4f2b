// The user's own logout, from the navigation or the settings.
import { goto } from '$app/navigation';
import { api } from './api';

/** Ends the session and opens the login. False when the backend refused or could not be
 * reached: the client has shown why, and the user stays logged in. */
export async function logout(): Promise<boolean> {
  try {
    await api.post('/auth/logout');
  } catch {
    return false;
  }
  await goto('/login');
  return true;
}
