// The first requests of the screen a page load opens, started as soon as the session is
// known while the page's code still loads, rather than once the screen has mounted: the
// rows can be there by the time it does.
import { api } from './api';
import { accountSelection } from './account-selection.svelte';
import { afterPaint } from './after-paint';
import { filtersFromAddress, firstScreenPath } from './bookkeeping/transaction-filters';

// An answer older than this is not shown as current; the screen asks afresh.
const MAX_AGE_MS = 10_000;
// How long the frame's background work waits for a paint that a hidden window never makes.
const HIDDEN_WINDOW_WAIT_MS = 1_000;

type Started = { answer: Promise<unknown>; at: number };
let started = new Map<string, Started>();
/** Early answers the frame's account list takes as well, each at most once. */
const forFrame = new Map<string, Started>();
/** Every early answer of this page load: the frame's background work waits for them. */
const ofThisLoad: Promise<unknown>[] = [];

// Paths the frame's account list asks for when it mounts, at the same moment as the screen.
const FRAME_PATHS = new Set(['/accounts']);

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
  const entry = { answer, at: performance.now() };
  started.set(path, entry);
  if (FRAME_PATHS.has(path)) forFrame.set(path, entry);
  ofThisLoad.push(answer);
}

/**
 * The early answer to GET `path` for the frame, as its own copy (the screen holds the
 * other), or null when there is none, it is too old or it was taken: then the frame asks
 * itself. Taken at most once, so a later reload of the list always asks the backend. When
 * the early request failed, the frame's request goes out after all and reports as usual.
 */
export function takeFrameAnswer<T>(path: string): Promise<T> | null {
  const early = forFrame.get(path);
  forFrame.delete(path);
  if (!early || performance.now() - early.at >= MAX_AGE_MS) return null;
  return early.answer.then(
    (answer) => structuredClone(answer) as T,
    () => api.get<T>(path)
  );
}

/**
 * Resolves once the first screen has had its chance to paint: after the page load's early
 * answers have arrived (or failed) and a frame has been painted since; at once when the
 * page load asked nothing ahead. What the frame does in the background (bank sync, backup,
 * the bank names) waits for it, so neither its requests nor their answers hold up the
 * screen's first rows.
 */
export async function afterFirstScreen(): Promise<void> {
  if (ofThisLoad.length === 0) return;
  await Promise.allSettled(ofThisLoad);
  // a hidden window paints nothing: then the work starts after a while all the same
  await Promise.race([afterPaint(), new Promise((resolve) => setTimeout(resolve, HIDDEN_WINDOW_WAIT_MS))]);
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
