// What the logged-in PIN may do. The frame learns it from GET /auth/me; screens
// disable their write controls for a read-only session and say why in the tooltip.

export const READONLY_REASON = 'Nur-Lese-Zugang: Mit der Read-Only-PIN lässt sich nichts ändern.';

export class SessionRole {
  #readonly = $state(false);

  get readonly(): boolean {
    return this.#readonly;
  }

  set readonly(value: boolean) {
    this.#readonly = value;
  }

  /** The tooltip of a write control: the reason while read-only, else the control's own title. */
  writeTitle(own?: string): string | undefined {
    return this.#readonly ? READONLY_REASON : own;
  }
}

export const sessionRole = new SessionRole();
