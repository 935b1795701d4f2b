// The categories screen's order: scopes, then directions, each with its label.
import type { Category, CategoryScope, Direction } from './types';

export const SCOPES: { value: CategoryScope; label: string; icon: string }[] = [
  { value: 'business', label: 'Geschäft', icon: '💼' },
  { value: 'private', label: 'Privat', icon: '🏠' },
  { value: 'both', label: 'Beides', icon: '↔' }
];

export const DIRECTIONS: { value: Direction; label: string; heading: string }[] = [
  { value: 'in', label: 'Einnahme', heading: 'Einnahmen' },
  { value: 'out', label: 'Ausgabe', heading: 'Ausgaben' },
  { value: 'both', label: 'Umbuchung', heading: 'Umbuchungen' }
];

/** Shown in the form when a category has no colour of its own. */
export const DEFAULT_COLOR = '#64748b';

export interface ScopeGroup {
  scope: (typeof SCOPES)[number];
  count: number;
  directions: { direction: (typeof DIRECTIONS)[number]; categories: Category[] }[];
}

/** Empty scopes and directions are left out; unknown codes are not shown. */
export function groupCategories(categories: Category[]): ScopeGroup[] {
  return SCOPES.map((scope) => {
    const ofScope = categories.filter((c) => c.scope === scope.value);
    const directions = DIRECTIONS.map((direction) => ({
      direction,
      categories: ofScope.filter((c) => c.direction === direction.value)
    })).filter((d) => d.categories.length > 0);
    const count = directions.reduce((n, d) => n + d.categories.length, 0);
    return { scope, count, directions };
  }).filter((group) => group.count > 0);
}
