// Page-wide notifications, shown by the toast list of the root layout.

export type NotificationKind = 'info' | 'success' | 'warning' | 'error';

/** A button in a notification, e.g. "Öffnen" on a finished download. */
export interface NotificationAction {
  label: string;
  run: () => void;
}

export interface Notification {
  id: number;
  kind: NotificationKind;
  message: string;
  detail?: string;
  actions?: NotificationAction[];
  timeout: number;
}

// An error the user need not act on goes after a while (long enough to read it twice);
// one with buttons stays until the user dismisses it or acts.
export const TIMEOUTS: Record<NotificationKind, number> = {
  info: 4000,
  success: 3000,
  warning: 6000,
  error: 15000
};

// A notification with buttons stays long enough to reach them.
export const ACTION_TIMEOUT = 10000;

export class NotifyStore {
  #items = $state<Notification[]>([]);
  #lastId = 0;

  get items(): Notification[] {
    return this.#items;
  }

  info(message: string, detail?: string, actions?: NotificationAction[]): number {
    return this.#add('info', message, detail, actions);
  }

  success(message: string, detail?: string, actions?: NotificationAction[]): number {
    return this.#add('success', message, detail, actions);
  }

  warning(message: string, detail?: string, actions?: NotificationAction[]): number {
    return this.#add('warning', message, detail, actions);
  }

  error(message: string, detail?: string, actions?: NotificationAction[]): number {
    return this.#add('error', message, detail, actions);
  }

  dismiss(id: number): void {
    this.#items = this.#items.filter((n) => n.id !== id);
  }

  clear(): void {
    this.#items = [];
  }

  #add(kind: NotificationKind, message: string, detail?: string, actions?: NotificationAction[]): number {
    const id = ++this.#lastId;
    const withActions = actions !== undefined && actions.length > 0;
    let timeout = withActions ? Math.max(TIMEOUTS[kind], ACTION_TIMEOUT) : TIMEOUTS[kind];
    if (withActions && kind === 'error') timeout = 0;
    const entry: Notification = { id, kind, message, timeout };
    if (detail !== undefined) entry.detail = detail;
    if (withActions) entry.actions = actions;
    this.#items.push(entry);
    // A toast dismissed by hand earlier makes this a no-op.
    if (timeout > 0) setTimeout(() => this.dismiss(id), timeout);
    return id;
  }
}

export const notify = new NotifyStore();
