// The frame's background bank sync: once at start, then every five minutes.
import { api } from '../api';

export const AUTO_SYNC_INTERVAL_MS = 300_000;

/** Starts the timer and returns the function that stops it. */
export function startAutoSync(): () => void {
  const trigger = () => {
    // The answer does not matter; a failure has already raised the client's notification.
    api.post('/banks/auto-sync').catch(() => {});
  };
  trigger();
  const timer = setInterval(trigger, AUTO_SYNC_INTERVAL_MS);
  return () => clearInterval(timer);
}
