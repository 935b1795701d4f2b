// Widths of the frame's side columns, kept in local storage as pixel strings.

export const NAV_WIDTH_KEY = 'zv-nav-width';
export const ACCOUNTS_WIDTH_KEY = 'zv-accounts-width';
export const DEFAULT_WIDTHS: Record<string, number> = { [NAV_WIDTH_KEY]: 176, [ACCOUNTS_WIDTH_KEY]: 288 };

export const MIN_WIDTH = 140;
export const MAX_WIDTH = 600;

export function clampWidth(width: number): number {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, width));
}

function storedNumber(key: string): number | null {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(key);
  } catch {
    return null; // storage disabled: behave as if nothing was stored
  }
  if (raw === null || raw.trim() === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

/** The width applied at mount: the stored one as it is, else the default. */
export function readStoredWidth(key: string): number {
  return storedNumber(key) ?? DEFAULT_WIDTHS[key] ?? 200;
}

/** Where a drag starts: the stored width, else the column's rendered width, else 200. */
export function dragStartWidth(key: string, renderedWidth: number | undefined): number {
  return storedNumber(key) ?? (renderedWidth ? renderedWidth : 200);
}

export function storeWidth(key: string, width: number): void {
  try {
    localStorage.setItem(key, String(width));
  } catch {
    // storage disabled: the width simply is not remembered
  }
}
