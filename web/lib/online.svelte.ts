// Whether the backend answered the last request; the frame shows it as the offline banner.

function browserOnline(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.onLine === 'boolean' ? navigator.onLine : true;
}

export class OnlineStore {
  #isOnline = $state(browserOnline());
  #lastError = $state<string | null>(null);

  get isOnline(): boolean {
    return this.#isOnline;
  }

  get lastError(): string | null {
    return this.#lastError;
  }

  markOnline(): void {
    if (this.#isOnline) return;
    this.#isOnline = true;
    this.#lastError = null;
  }

  markOffline(message?: string | null): void {
    this.#isOnline = false;
    if (message) this.#lastError = message;
  }

  /** Follows the browser's own network events. */
  listenTo(target: Window): void {
    target.addEventListener('online', () => {
      this.#isOnline = true;
      this.#lastError = null;
    });
    target.addEventListener('offline', () => {
      this.#isOnline = false;
    });
  }
}

export const online = new OnlineStore();
if (typeof window !== 'undefined') online.listenTo(window);
