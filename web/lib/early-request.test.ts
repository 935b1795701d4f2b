import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstScreen, startEarly, startFirstRequests, takeFirstRequests, takeFrameAnswer } from './early-request';
import { afterPaint } from './after-paint';
import { notify } from './notify.svelte';

// A stand-in backend that refuses requests until the session exists, counting each path.
let session = false;
let asked: string[] = [];
beforeEach(() => {
  session = false;
  asked = [];
  notify.clear();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const path = url.replace(/^.*\/api/, '');
      asked.push(path);
      return session
        ? new Response(JSON.stringify([{ path }]), { status: 200 })
        : new Response(JSON.stringify({ detail: 'Nicht angemeldet' }), { status: 401 });
    })
  );
});
afterEach(() => vi.unstubAllGlobals());

describe('a screen first requests asked ahead', () => {
  it('answers the screen once from the early request, later loads ask the backend', async () => {
    session = true;
    startEarly('/transactions?limit=50');
    const first = takeFirstRequests();
    expect(await first.get('/transactions?limit=50')).toEqual([{ path: '/transactions?limit=50' }]);
    expect(asked).toEqual(['/transactions?limit=50']);
    await first.get('/transactions?limit=50');
    expect(asked).toEqual(['/transactions?limit=50', '/transactions?limit=50']);
  });

  it('never answers a different request with it, nor a screen mounted later', async () => {
    session = true;
    startEarly('/transactions?reviewed=false&limit=50');
    const first = takeFirstRequests();
    expect(await first.get('/transactions?limit=50')).toEqual([{ path: '/transactions?limit=50' }]);
    await takeFirstRequests().get('/transactions?reviewed=false&limit=50');
    expect(asked.filter((p) => p.startsWith('/transactions?reviewed'))).toHaveLength(2);
  });

  it('stays silent when asked before the session was known, and the screen asks again', async () => {
    startEarly('/transactions?limit=50');
    await vi.waitFor(() => expect(asked).toHaveLength(1));
    await Promise.resolve();
    expect(notify.items).toEqual([]);
    session = true; // the gate restored the session meanwhile
    expect(await takeFirstRequests().get('/transactions?limit=50')).toEqual([{ path: '/transactions?limit=50' }]);
    expect(notify.items).toEqual([]);
  });

  it('reports a failure of the screen own request as every request does', async () => {
    startEarly('/transactions?limit=50');
    await expect(takeFirstRequests().get('/transactions?limit=50')).rejects.toThrow('Nicht angemeldet');
    expect(notify.items).toHaveLength(1);
  });

  it('asks ahead only for screens that have first requests, built as the screen builds them', async () => {
    session = true;
    startFirstRequests(new URL('http://127.0.0.1/dashboard/statistics'));
    startFirstRequests(new URL('http://127.0.0.1/dashboard/transactions?filter=all'));
    await vi.waitFor(() => expect(asked).toHaveLength(3));
    expect(asked[0]).toMatch(/^\/transactions\?date_from=\d{4}-\d\d-\d\d&limit=50$/);
    expect(asked.slice(1)).toEqual(['/categories', '/accounts']);
    takeFirstRequests();
  });
});

describe('the frame beside the screen', () => {
  it('takes its own copy of the early account list once; the screen keeps its answer', async () => {
    session = true;
    startEarly('/accounts');
    const screen = takeFirstRequests();
    const frame = (await takeFrameAnswer<{ path: string }[]>('/accounts'))!;
    frame[0].path = 'changed by the frame';
    expect(await screen.get('/accounts')).toEqual([{ path: '/accounts' }]);
    expect(takeFrameAnswer('/accounts')).toBeNull();
    expect(takeFrameAnswer('/transactions?limit=50')).toBeNull();
    expect(asked).toEqual(['/accounts']);
  });

  it('asks itself, reporting as usual, when the early request failed', async () => {
    startEarly('/accounts');
    await expect(takeFrameAnswer('/accounts')).rejects.toThrow('Nicht angemeldet');
    expect(asked).toEqual(['/accounts', '/accounts']);
    expect(notify.items).toHaveLength(1);
    takeFirstRequests();
  });

  it('holds its background work until the early answers are in', async () => {
    session = true;
    let answer!: (response: Response) => void;
    vi.mocked(fetch).mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    startEarly('/categories');
    let done = false;
    const waiting = afterFirstScreen().then(() => (done = true));
    // without the answer it would be done after one painted frame
    await afterPaint();
    await afterPaint();
    expect(done).toBe(false);
    answer(new Response('[]', { status: 200 }));
    await waiting;
    expect(done).toBe(true);
    takeFirstRequests();
  });

  it('starts its background work in a hidden window too, which paints no frame', async () => {
    session = true;
    startEarly('/categories');
    takeFirstRequests();
    vi.stubGlobal('requestAnimationFrame', () => 0);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      let done = false;
      const waiting = afterFirstScreen().then(() => (done = true));
      await vi.advanceTimersByTimeAsync(999);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await waiting;
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('does not hold the background work of a page load that asked nothing ahead', async () => {
    vi.resetModules();
    const fresh = await import('./early-request');
    vi.stubGlobal('requestAnimationFrame', () => 0);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      await fresh.afterFirstScreen(); // neither a painted frame nor the timer comes
    } finally {
      vi.useRealTimers();
    }
  });
});
