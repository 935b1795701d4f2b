// In-page record of API failures and script errors, for users reporting a problem.
import { failureReason } from './api-error';

export const MAX_DEBUG_LINES = 100;
const CONSOLE_PREFIX = '[ZV-Debug] ';

export function isErrorLine(line: string): boolean {
  return line.includes('FEHLER') || line.includes('API 4') || line.includes('API 5');
}

export function isPlainLine(line: string): boolean {
  return !line.includes('FEHLER') && !line.includes('API');
}

function clock(): string {
  return new Date().toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export class DebugLogStore {
  #lines = $state<string[]>([]);
  #recording = false;

  get lines(): string[] {
    return this.#lines;
  }

  get hasErrors(): boolean {
    return this.#lines.some(isErrorLine);
  }

  add(text: string): void {
    console.info(CONSOLE_PREFIX + text);
    this.#lines = [...this.#lines, `[${clock()}] ${text}`].slice(-MAX_DEBUG_LINES);
  }

  clear(): void {
    this.#lines = [];
  }

  /** Starts recording once per page; later frames reuse the same hooks. */
  startRecording(target: Window): void {
    if (this.#recording) return;
    this.#recording = true;

    target.addEventListener('unhandledrejection', (event) => {
      this.add(`FEHLER (Promise): ${failureReason(event.reason)}`);
    });
    target.addEventListener('error', (event) => {
      this.add(`FEHLER: ${event.message} (${event.filename}:${event.lineno})`);
    });

    const originalFetch = target.fetch.bind(target);
    target.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = input instanceof Request ? input.url : String(input);
      let response: Response;
      try {
        response = await originalFetch(input, init);
      } catch (error) {
        this.add(`NETZWERK: ${url} → ${failureReason(error)}`);
        throw error;
      }
      if (!response.ok && url.includes('/api/')) {
        // Read a copy so the caller still gets the body.
        response
          .clone()
          .text()
          .then(
            (body) => this.add(`API ${response.status}: ${url} → ${body.slice(0, 200)}`),
            () => this.add(`API ${response.status}: ${url} → `)
          );
      }
      return response;
    };
  }
}

export const debugLog = new DebugLogStore();
