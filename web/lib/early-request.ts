// The first request of the screen a page load opens, started while the page's code still
// loads and the session gate asks the backend, rather than after both: the rows can be
// there by the time the screen mounts.
import { api } from './api';
import { accountSelection } from './account-selection.svelte';
import { filtersFromAddress, firstScreenPath } from './bookkeeping/transaction-filters';

// An answer older than this is not shown as current; the screen asks afresh.
const MAX_AGE_MS = 10_000;

let early: { path: string; answer: Promise<unknown>; at: number } | null = null;

// The screens whose first request does not wait for their code, by path. Each builds the
// request exactly as the screen will, from the page's address and the state at load.
const FIRST_REQUESTS: Record<string, (params: URLSearchParams) => string> = {
  '/dashboard/transactions': (params) => firstScreenPath(filtersFromAddress(params), accountSelection.accountIds, new Date())
};

/** Starts the first request of the screen at `address`, when it has one listed above. */
export function startFirstRequest(address: Location | URL): void {
  const build = FIRST_REQUESTS[address.pathname];
  if (build) startEarly(build(new URLSearchParams(address.search)));
}

/** Starts GET `path` ahead of the screen that needs it; failures stay quiet until then. */
export function startEarly(path: string): void {
  const answer = api.get(path, { quiet: true });
  answer.catch(() => {}); // taken (and reported) by takeEarly's own request
  early = { path, answer, at: performance.now() };
}

/**
 * GET `path`: the early answer when one was started for exactly this path, else, or when
 * it failed (asked before the gate knew the session), a request of its own, which
 * reports its failure as every request does. An early answer is used at most once.
 */
export async function getFirst<T>(path: string): Promise<T> {
  const started = early;
  early = null;
  if (started && started.path === path && performance.now() - started.at < MAX_AGE_MS) {
    try {
      return (await started.answer) as T;
    } catch {
      // asked again below, with the usual error handling
    }
  }
  return api.get<T>(path);
}
