// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { OnlineStore } from './online.svelte';

describe('OnlineStore', () => {
  it('keeps the last error when marked offline without a message and clears it when online', () => {
    const store = new OnlineStore();
    store.markOffline('refused');
    store.markOffline('');
    expect(store.isOnline).toBe(false);
    expect(store.lastError).toBe('refused');
    store.markOnline();
    expect(store.isOnline).toBe(true);
    expect(store.lastError).toBeNull();
  });

  it('follows the browser network events', () => {
    const store = new OnlineStore();
    const target = new EventTarget() as unknown as Window;
    store.listenTo(target);
    store.markOffline('refused');
    target.dispatchEvent(new Event('online'));
    expect([store.isOnline, store.lastError]).toEqual([true, null]);
    store.markOffline('again');
    store.markOnline();
    target.dispatchEvent(new Event('offline'));
    expect([store.isOnline, store.lastError]).toEqual([false, null]);
  });
});
