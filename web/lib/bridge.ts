// The only door to the desktop host's command bridge.

export function isDesktop(): boolean {
  return window.__ZV_IS_DESKTOP === true;
}

export function canInvokeHost(): boolean {
  return typeof window.__ZV_BRIDGE__?.core?.invoke === 'function';
}

/** Runs a host command; the host rejects with one German message string. */
export async function invokeHost<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const invoke = window.__ZV_BRIDGE__?.core?.invoke;
  if (typeof invoke !== 'function') throw new Error('Desktop-Host nicht verfügbar');
  return (await invoke(command, args)) as T;
}

export function canListenHost(): boolean {
  return typeof window.__ZV_BRIDGE__?.event?.listen === 'function';
}

/**
 * Listens to a host event; `handler` gets the event's payload. Resolves with the
 * function that stops listening.
 */
export async function listenHost<T>(name: string, handler: (payload: T) => void): Promise<() => void> {
  const listen = window.__ZV_BRIDGE__?.event?.listen;
  if (typeof listen !== 'function') throw new Error('Desktop-Host nicht verfügbar');
  const stop = await listen(name, (event) => handler((event as { payload: T }).payload));
  return typeof stop === 'function' ? (stop as () => void) : () => {};
}
