// Banks waiting for their sync dialog. The frame shows one dialog at a time for
// `current`; a bank is never queued twice.

export interface BankSyncEntry {
  bankId: number;
  /** true: the dialog starts the sync itself; false: the backend already started it. */
  autoStart: boolean;
}

export class BankSyncQueue {
  #current = $state<BankSyncEntry | null>(null);
  #pending = $state<BankSyncEntry[]>([]);

  get current(): BankSyncEntry | null {
    return this.#current;
  }

  get pending(): BankSyncEntry[] {
    return this.#pending;
  }

  enqueue(entry: BankSyncEntry): void {
    if (this.#current === null) {
      this.#current = { ...entry };
      return;
    }
    const queued = this.#current.bankId === entry.bankId || this.#pending.some((e) => e.bankId === entry.bankId);
    if (!queued) this.#pending = [...this.#pending, { ...entry }];
  }

  enqueueMany(entries: BankSyncEntry[]): void {
    for (const entry of entries) this.enqueue(entry);
  }

  next(): void {
    const [first, ...rest] = this.#pending;
    this.#current = first ?? null;
    this.#pending = rest;
  }

  clearAll(): void {
    this.#current = null;
    this.#pending = [];
  }
}

export const bankSyncQueue = new BankSyncQueue();
