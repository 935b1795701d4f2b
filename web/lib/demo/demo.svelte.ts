// The demo ("Ohne Bank ausprobieren"): one connection to the demo bank built into
// the backend. The frame shows the demo banner while it is active; starting and
// removing it tell the account list and the screens through the accounts event.
import type { components } from '../api-types';
import { api } from '../api';
import { bankSyncQueue } from '../bank-sync-queue.svelte';
import { ACCOUNTS_CHANGED_EVENT } from '../events';

type DemoStatus = components['schemas']['DemoStatus'];
export type DemoTanMethod = components['schemas']['DemoTanMethod'];

export type DemoRemoved = components['schemas']['DemoRemoved'];

export class DemoStore {
  #active = $state(false);
  #bankId = $state<number | null>(null);
  #tanMethods = $state<DemoTanMethod[]>([]);

  get active(): boolean {
    return this.#active;
  }

  get bankId(): number | null {
    return this.#bankId;
  }

  /** The TAN methods of the demo bank: each can be chosen for the demo connection, as with a real bank. */
  get tanMethods(): DemoTanMethod[] {
    return this.#tanMethods;
  }

  async refresh(): Promise<void> {
    this.#take(await api.get<DemoStatus>('/demo'));
  }

  /** Creates the demo connection (or finds it) and opens its first sync at once. */
  async start(): Promise<void> {
    const status = await api.post<DemoStatus>('/demo');
    this.#take(status);
    window.dispatchEvent(new CustomEvent(ACCOUNTS_CHANGED_EVENT));
    if (status.bank_id !== null) bankSyncQueue.enqueue({ bankId: status.bank_id, autoStart: true });
  }

  async remove(): Promise<DemoRemoved> {
    const removed = await api.delete<DemoRemoved>('/demo');
    this.#take({ active: false, bank_id: null, tan_methods: this.#tanMethods });
    window.dispatchEvent(new CustomEvent(ACCOUNTS_CHANGED_EVENT));
    return removed;
  }

  #take(status: DemoStatus): void {
    this.#active = status.active;
    this.#bankId = status.bank_id;
    this.#tanMethods = status.tan_methods;
  }
}

export const demo = new DemoStore();

/** The question before the demo goes, naming what goes with it. */
export const DEMO_REMOVE_QUESTION =
  'Demo entfernen? Die Demo-Bank mit ihren Konten, Buchungen, Überweisungen und Daueraufträgen wird gelöscht. ' +
  'Ihre echten Bank-Zugänge bleiben unberührt.';

export function demoRemovedText(removed: DemoRemoved): string {
  return `${removed.accounts_deleted} Konten und ${removed.transactions_deleted} Buchungen der Demo gelöscht.`;
}
