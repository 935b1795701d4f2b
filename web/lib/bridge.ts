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
