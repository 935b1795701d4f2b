/**
 * Resolves once the browser has painted what the page changed before the call: the
 * animation frame runs just before the paint, a task queued from it just after.
 */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}
