// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { groupCategories } from './category-groups';
import type { Category } from './types';

const cat = (id: number, direction: string, scope: string) =>
  ({ id, name: `c${id}`, direction, scope, color: null }) as Category;

describe('category groups', () => {
  it('orders scopes and directions, keeps list order and drops empty or unknown ones', () => {
    const groups = groupCategories([
      cat(1, 'out', 'private'),
      cat(2, 'in', 'both'),
      cat(3, 'in', 'private'),
      cat(4, 'out', 'private'),
      cat(5, 'sideways', 'private'),
      cat(6, 'in', 'nowhere')
    ]);
    expect(
      groups.map((g) => [g.scope.label, g.count, g.directions.map((d) => [d.direction.heading, d.categories.map((c) => c.id)])])
    ).toEqual([
      ['Privat', 3, [['Einnahmen', [3]], ['Ausgaben', [1, 4]]]],
      ['Beides', 1, [['Einnahmen', [2]]]]
    ]);
  });
});
