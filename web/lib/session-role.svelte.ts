// What the logged-in PIN may do. The session gate, the login and the frame learn it from
// the backend (GET /auth/me, the login's answer); screens disable their write controls for
// a read-only session and say why in the tooltip.
import type { components } from './api-types';

/** What login, resume and `GET /auth/me` answer about the session. */
export type SessionInfo = components['schemas']['SessionOut'];

export const READONLY_REASON = 'Nur-Lese-Zugriff: Mit der Read-Only-PIN lässt sich nichts ändern.';

type Role = 'unknown' | 'write' | 'read';

export class SessionRole {
  // Until the backend has answered nothing may be written: a control enabled for the first
  // moment of a read-only session would lead into a refused request.
  #role = $state<Role>('unknown');

  /** True while writing is not allowed: a read-only session, or a role not yet known. */
  get readonly(): boolean {
    return this.#role !== 'write';
  }

  /** True only for a session the backend named read-only (the banner, the tooltip). */
  get confirmedReadonly(): boolean {
    return this.#role === 'read';
  }

  /** Takes the role from a backend answer (`SessionOut`); anything unclear counts as writable, as before. */
  learn(answer: { readonly?: boolean } | null | undefined): void {
    this.#role = answer?.readonly === true ? 'read' : 'write';
  }

  /** The tooltip of a write control: the reason while read-only, else the control's own title. */
  writeTitle(own?: string): string | undefined {
    return this.#role === 'read' ? READONLY_REASON : own;
  }
}

export const sessionRole = new SessionRole();
