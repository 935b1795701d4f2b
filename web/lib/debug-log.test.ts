import { afterEach, describe, expect, it, vi } from 'vitest';
import { DebugLogStore, isErrorLine, isPlainLine } from './debug-log.svelte';

afterEach(() => vi.unstubAllGlobals());

describe('DebugLogStore', () => {
  it('keeps the newest 100 lines with a time stamp and mirrors them to the console', () => {
    const log = new DebugLogStore();
    const consoleInfo = vi.spyOn(console, 'info').mockImplementation(() => {});
    for (let i = 1; i <= 150; i++) log.add(`FEHLER: ${i}`);
    expect(log.lines).toHaveLength(100);
    expect(log.lines[0]).toMatch(/^\[\d\d:\d\d:\d\d\] FEHLER: 51$/);
    expect(log.lines[99]).toMatch(/FEHLER: 150$/);
    expect(consoleInfo).toHaveBeenLastCalledWith('[ZV-Debug] FEHLER: 150');
  });

  it('records failed API answers from a copy of the body and network failures', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const target = new EventTarget() as unknown as Window;
    let mode = 'answer';
    target.fetch = async () => {
      if (mode === 'refuse') throw new TypeError('Failed to fetch');
      return new Response('x'.repeat(300), { status: 503 });
    };
    const log = new DebugLogStore();
    log.startRecording(target);

    const response = await target.fetch('http://127.0.0.1:9/api/accounts');
    expect(await response.text()).toHaveLength(300);
    await vi.waitFor(() => expect(log.lines).toHaveLength(1));
    expect(log.lines[0]).toContain(`API 503: http://127.0.0.1:9/api/accounts → ${'x'.repeat(200)}`);
    expect(log.lines[0]).not.toContain('x'.repeat(201));

    await target.fetch('http://127.0.0.1:9/other');
    mode = 'refuse';
    await expect(target.fetch('http://127.0.0.1:9/api/me')).rejects.toThrow('Failed to fetch');
    await new Promise((r) => setTimeout(r, 0));
    expect(log.lines).toHaveLength(2);
    expect(log.lines[1]).toContain('NETZWERK: http://127.0.0.1:9/api/me → Failed to fetch');
  });

  it('classifies lines for colouring', () => {
    expect([isErrorLine('API 404: x'), isErrorLine('API 302: x'), isErrorLine('FEHLER: x')]).toEqual([true, false, true]);
    expect([isPlainLine('NETZWERK: x'), isPlainLine('API 302')]).toEqual([true, false]);
  });
});
