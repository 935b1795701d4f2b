// The dashboard's navigation entries and which one is active for a path.

export interface NavEntry {
  icon: string;
  label: string;
  target: string;
}

export const NAV_ENTRIES: NavEntry[] = [
  { icon: '◉', label: 'Übersicht', target: '/dashboard' },
  { icon: '≡', label: 'Buchungen', target: '/dashboard/transactions' },
  { icon: '↗', label: 'Überweisung', target: '/dashboard/transfer' },
  { icon: '📇', label: 'Empfänger', target: '/dashboard/transfer/recipients' },
  { icon: '⟲', label: 'Daueraufträge', target: '/dashboard/standing-orders' },
  { icon: '◆', label: 'Kategorien', target: '/dashboard/categories' },
  { icon: '⚡', label: 'Regeln', target: '/dashboard/rules' },
  { icon: '📅', label: 'Finanzplan', target: '/dashboard/finanzplan' },
  { icon: '▤', label: 'Auszüge', target: '/dashboard/statements' },
  { icon: '◫', label: 'Auswertung', target: '/dashboard/statistics' },
  { icon: '◈', label: 'Banken', target: '/dashboard/banks' }
];

export const SETTINGS_ENTRY: NavEntry = { icon: '⚙', label: 'Einstellungen', target: '/dashboard/settings' };

function coversPath(target: string, path: string): boolean {
  return path === target || path.startsWith(target + '/');
}

/**
 * Highlighted: the exact entry, or the closest ancestor entry when no more
 * specific entry covers the path ("Überweisung" for /dashboard/transfer/history,
 * but "Empfänger" alone for /dashboard/transfer/recipients). The overview never
 * lights up for sub-pages.
 */
export function isNavHighlighted(target: string, path: string, entries: NavEntry[] = NAV_ENTRIES): boolean {
  if (path === target) return true;
  if (target === '/dashboard' || !path.startsWith(target + '/')) return false;
  return !entries.some((e) => e.target.length > target.length && coversPath(e.target, path));
}

/** The entry's text is accent-coloured only on its own page. */
export function isNavAccent(target: string, path: string): boolean {
  return path === target;
}

export function isSettingsHighlighted(path: string): boolean {
  return coversPath(SETTINGS_ENTRY.target, path);
}
