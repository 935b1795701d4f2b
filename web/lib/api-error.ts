// Turning a failed backend answer into the one message the user sees.

/** A rejected api call; `status` is 0 when no response arrived. */
export class ApiError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function describeListItem(item: unknown): string {
  if (typeof item === 'string') return item;
  if (typeof item === 'object' && item !== null) {
    const record = item as Record<string, unknown>;
    const loc = Array.isArray(record.loc) ? record.loc : [];
    const msg = record.msg === undefined || record.msg === null ? JSON.stringify(item) : String(record.msg);
    return `${loc.join('.')}: ${msg}`;
  }
  return JSON.stringify(item);
}

/**
 * The message for an error body. `body` is the parsed JSON, or an object with
 * the status text as `detail` when the body was not JSON.
 */
export function errorMessageFromBody(body: unknown, status: number): string {
  const detail = isRecord(body) ? body.detail : undefined;
  // An empty text says nothing; the status code at least tells what happened.
  if (typeof detail === 'string' && detail !== '') return detail;
  if (Array.isArray(detail)) return detail.map(describeListItem).join('; ');
  if (isRecord(detail)) {
    return typeof detail.msg === 'string' && detail.msg !== '' ? detail.msg : JSON.stringify(detail);
  }
  return `HTTP ${status}`;
}

export function failureReason(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (isRecord(error) && typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}
