// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotifyStore } from './notify.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('NotifyStore', () => {
  it('keeps errors in order, dismissed by hand or after 15 s', () => {
    const store = new NotifyStore();
    const a = store.error('eins');
    const b = store.error('zwei', 'Detail');
    const c = store.error('drei');
    store.dismiss(b);
    store.dismiss(999);
    vi.advanceTimersByTime(14_999);
    expect(store.items.map((n) => [n.id, n.message, n.timeout])).toEqual([
      [a, 'eins', 15000],
      [c, 'drei', 15000]
    ]);
    vi.advanceTimersByTime(1);
    expect(store.items).toEqual([]);
  });

  it.each([
    ['success', 3000],
    ['info', 4000],
    ['warning', 6000]
  ] as const)('%s disappears after %i ms', (kind, ms) => {
    const store = new NotifyStore();
    store[kind]('Nachricht', 'Detail');
    vi.advanceTimersByTime(ms - 1);
    expect(store.items).toHaveLength(1);
    expect(store.items[0]).toMatchObject({ kind, message: 'Nachricht', detail: 'Detail', timeout: ms });
    vi.advanceTimersByTime(1);
    expect(store.items).toHaveLength(0);
  });

  it('never reuses ids, also after clear(), and a late timer leaves newer entries alone', () => {
    const store = new NotifyStore();
    expect(store.info('a')).toBe(1);
    expect(store.success('b')).toBe(2);
    store.clear();
    expect(store.error('c')).toBe(3);
    vi.advanceTimersByTime(10_000);
    expect(store.items.map((n) => n.id)).toEqual([3]);
  });

  it('keeps a notification with buttons long enough to reach them; errors with buttons still stay', () => {
    const store = new NotifyStore();
    const run = vi.fn();
    store.success('Download gespeichert: a.pdf', '/home/x/Downloads', [{ label: 'Öffnen', run }]);
    store.error('Fehler', undefined, [{ label: 'Nochmal', run }]);
    store.info('ohne Knöpfe', undefined, []);
    expect(store.items.map((n) => [n.timeout, n.actions?.map((a) => a.label)])).toEqual([
      [10000, ['Öffnen']],
      [0, ['Nochmal']],
      [4000, undefined]
    ]);
    vi.advanceTimersByTime(9999);
    expect(store.items).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(store.items.map((n) => n.message)).toEqual(['Fehler']);
  });
});
