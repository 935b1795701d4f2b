// Globals the desktop host writes into the page before any script runs.
interface ZvHostBridge {
  core?: { invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown> };
  event?: { listen?: (name: string, handler: (payload: unknown) => void) => unknown };
}

interface Window {
  __ZV_BACKEND_URL?: string;
  __ZV_IS_DESKTOP?: boolean;
  __ZV_BRIDGE__?: ZvHostBridge;
  /** The session gate's questions as the page's HTML sent them (web/static/index.html). */
  __ZV_SESSION_ASKED?: { path: string; status: Promise<Response>; me: Promise<Response> | null };
}
