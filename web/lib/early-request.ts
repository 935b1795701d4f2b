// The first requests of the screen a page load opens, started as soon as the session is
// known while the page's code still loads, rather than once the screen has mounted: the
// rows can be there by the time it does.
import { api } from './api';
import { accountSelection } from './account-selection.svelte';
import { filtersFromAddress, firstScreenPath } from './bookkeeping/transaction-filters';

// An answer older than this is not shown as current; the screen asks afresh.
const MAX_AGE_MS = 10_000;

type Started = { answer: Promise<unknown>; at: number };
let started = new Map<string, Started>();

// The screens whose first requests do not wait for their code, by path. Each builds the
// requests exactly as the screen will, from the page's address and the state at load.
const FIRST_REQUESTS: Record<string, (params: URLSearchParams) => string[]> = {
  '/dashboard/transactions': (params) => [
    firstScreenPath(filtersFromAddress(params), accountSelection.accountIds, new Date()),
    '/categories',
    '/accounts'
  ]
};

/** Starts the first requests of the screen at `address`, when it has some listed above. */
export function startFirstRequests(address: Location | URL): void {
  const build = FIRST_REQUESTS[address.pathname];
  for (const path of build?.(new URLSearchParams(address.search)) ?? []) startEarly(path);
}

/** Starts GET `path` ahead of the screen that needs it; failures stay quiet until then. */
export function startEarly(path: string): void {
  const answer = api.get(path, { quiet: true });
  answer.catch(() => {}); // reported, if need be, by the screen's own request
  started.set(path, { answer, at: performance.now() });
}

export interface FirstRequests {
  /**
   * GET `path`: the early answer when one was started for exactly this path, else, or
   * when it failed (the session ended meanwhile, the backend stumbled), a request of its own, which
   * reports its failure as every request does. An early answer is used at most once.
   */
  get<T>(path: string): Promise<T>;
}

/** Hands the requests started so far to the screen that mounts; later screens ask afresh. */
export function takeFirstRequests(): FirstRequests {
  const mine = started;
  started = new Map();
  return {
    async get<T>(path: string): Promise<T> {
      const early = mine.get(path);
      mine.delete(path);
      if (early && performance.now() - early.at < MAX_AGE_MS) {
        try {
          return (await early.answer) as T;
        } catch {
          // asked again below, with the usual error handling
        }
      }
      return api.get<T>(path);
    }
  };
}
