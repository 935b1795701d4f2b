// Page-wide notifications, shown by the toast list of the root layout.

export type NotificationKind = 'info' | 'success' | 'warning' | 'error';

export interface Notification {
  id: number;
  kind: NotificationKind;
  message: string;
  detail?: string;
  timeout: number;
}

// Errors stay until the user dismisses them.
export const TIMEOUTS: Record<NotificationKind, number> = {
  info: 4000,
  success: 3000,
  warning: 6000,
  error: 0
};

export class NotifyStore {
  #items = $state<Notification[]>([]);
  #lastId = 0;

  get items(): Notification[] {
    return this.#items;
  }

  info(message: string, detail?: string): number {
    return this.#add('info', message, detail);
  }

  success(message: string, detail?: string): number {
    return this.#add('success', message, detail);
  }

  warning(message: string, detail?: string): number {
    return this.#add('warning', message, detail);
  }

  error(message: string, detail?: string): number {
    return this.#add('error', message, detail);
  }

  dismiss(id: number): void {
    this.#items = this.#items.filter((n) => n.id !== id);
  }

  clear(): void {
    this.#items = [];
  }

  #add(kind: NotificationKind, message: string, detail: string | undefined): number {
    const id = ++this.#lastId;
    const timeout = TIMEOUTS[kind];
    const entry: Notification = { id, kind, message, timeout };
    if (detail !== undefined) entry.detail = detail;
    this.#items.push(entry);
    // A toast dismissed by hand earlier makes this a no-op.
    if (timeout > 0) setTimeout(() => this.dismiss(id), timeout);
    return id;
  }
}

export const notify = new NotifyStore();
