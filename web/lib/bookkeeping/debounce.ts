// Runs the last scheduled action once the user has paused for `ms`.
export interface Debouncer {
  schedule(action: () => void): void;
  cancel(): void;
}

export function debouncer(ms: number): Debouncer {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    schedule(action) {
      clearTimeout(timer);
      timer = setTimeout(action, ms);
    },
    cancel() {
      clearTimeout(timer);
      timer = undefined;
    }
  };
}
