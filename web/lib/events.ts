// Window events by which screens tell each other about changes.

/** Sent after a bank sync or a statement import; the account list reloads on it. */
export const ACCOUNTS_CHANGED_EVENT = 'zv-accounts-changed';
