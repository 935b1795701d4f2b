import { afterEach, describe, expect, it, vi } from 'vitest';
import { BankJob, paymentRoutes, readPaymentStatus, readSyncStatus } from './bank-job.svelte';

afterEach(() => vi.unstubAllGlobals());

describe('job states, the same for every kind of job', () => {
  it.each([
    [{ status: 'initiated' }, 'working'],
    [{ status: 'tan_requested' }, 'tan'],
    [{ status: 'tan_polling' }, 'app'],
    [{ status: 'vop_required', vop_request: { verification_result: 'RVMC' } }, 'payee'],
    [{ status: 'vop_required' }, 'working'],
    [{ status: 'completed' }, 'done'],
    [{ status: 'failed' }, 'failed'],
    [{ status: 'cancelled' }, 'cancelled'],
    [{ status: 'something_new' }, 'working']
  ])('payment %j reads as %s', (raw, state) => {
    expect(readPaymentStatus(raw).state).toBe(state);
  });

  it.each([
    [{ status: 'tan_required', decoupled: false }, 'tan'],
    [{ status: 'tan_required', decoupled: true }, 'app'],
    [{ status: 'idle' }, 'done'],
    [{ status: 'done' }, 'done'],
    [{ status: 'error' }, 'failed'],
    [{ status: 'fetching_accounts' }, 'working']
  ])('sync %j reads as %s', (raw, state) => {
    expect(readSyncStatus(raw).state).toBe(state);
  });
});

describe('BankJob', () => {
  it('polls until the end, then loads the protocol once and reports the end', async () => {
    const answers = [{ status: 'connecting' }, { status: 'completed', message: 'Überweisung ausgeführt' }];
    const calls: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) => {
        const path = url.replace(/^.*\/api/, '');
        calls.push(path);
        if (path.endsWith('/protocol')) return new Response('{"protocol":[{"ts":"x","step":"✓","detail":""}]}');
        return new Response(JSON.stringify(answers.shift()));
      })
    );
    const ended = new Promise<string>((resolve) => {
      new BankJob({
        routes: paymentRoutes('/transfer/7'),
        readStatus: readPaymentStatus,
        pollMs: 1,
        onEnd: (view) => resolve(view.message)
      }).follow();
    });
    expect(await ended).toBe('Überweisung ausgeführt');
    expect(calls).toEqual(['/transfer/7/status', '/transfer/7/status', '/transfer/7/protocol']);
  });
});
