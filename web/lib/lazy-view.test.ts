import { beforeEach, expect, it } from 'vitest';
import { loadView } from './lazy-view';
import { notify } from './notify.svelte';

beforeEach(() => notify.clear());

it('gives the view, and reports a failed load once per opening so the next one tries again', async () => {
  let attempts = 0;
  const load = async () => {
    attempts += 1;
    if (attempts === 1) throw new TypeError('Failed to fetch dynamically imported module');
    return { default: 'Dialog' };
  };
  await expect(loadView(load)).rejects.toThrow('Failed to fetch');
  expect(notify.items.map((n) => n.message)).toEqual(['Ansicht konnte nicht geladen werden']);
  expect(await loadView(load)).toBe('Dialog');
});
