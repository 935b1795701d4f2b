import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import ResizeHandle from './ResizeHandle.svelte';
import { NAV_WIDTH_KEY, readStoredWidth } from '../layout-widths';

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

async function drag(fromX: number, toX: number) {
  const { container } = render(ResizeHandle, { props: { storageKey: NAV_WIDTH_KEY, width: 176 } });
  const handle = container.querySelector('[role="separator"]')!;
  await fireEvent.mouseDown(handle, { clientX: fromX });
  expect(document.documentElement.style.cursor).toBe('col-resize');
  await fireEvent.mouseMove(window, { clientX: toX });
  await fireEvent.mouseUp(window);
  expect(document.documentElement.style.cursor).toBe('');
  return localStorage.getItem(NAV_WIDTH_KEY);
}

describe('ResizeHandle', () => {
  it.each([
    [100, 2000, '600'],
    [500, -1000, '140'],
    [100, 150, '250']
  ])('dragging from %i to %i stores %s', async (fromX, toX, stored) => {
    localStorage.setItem(NAV_WIDTH_KEY, '200');
    expect(await drag(fromX, toX)).toBe(stored);
  });

  it('starts from 200 when nothing is stored and nothing is rendered', async () => {
    expect(await drag(0, 10)).toBe('210');
  });

  it('stops following the mouse after release', async () => {
    localStorage.setItem(NAV_WIDTH_KEY, '300');
    await drag(0, 0);
    await fireEvent.mouseMove(window, { clientX: 100 });
    expect(localStorage.getItem(NAV_WIDTH_KEY)).toBe('300');
  });
});

describe('ResizeHandle by keyboard', () => {
  it('steps with the arrow keys, jumps with Home and End, within the limits, and stores the width', async () => {
    const { container } = render(ResizeHandle, { props: { storageKey: NAV_WIDTH_KEY, width: 176 } });
    const handle = container.querySelector<HTMLElement>('[role="separator"]')!;
    expect(handle.getAttribute('aria-label')).toBe('Breite der Navigation');
    expect(handle.tabIndex).toBe(0);
    const press = async (key: string) => {
      await fireEvent.keyDown(handle, { key });
      return [handle.getAttribute('aria-valuenow'), localStorage.getItem(NAV_WIDTH_KEY)];
    };
    expect(await press('ArrowRight')).toEqual(['192', '192']);
    expect(await press('ArrowLeft')).toEqual(['176', '176']);
    expect(await press('Home')).toEqual(['140', '140']);
    expect(await press('ArrowLeft')).toEqual(['140', '140']);
    expect(await press('End')).toEqual(['600', '600']);
    expect(await press('ArrowRight')).toEqual(['600', '600']);
  });
});

describe('stored widths', () => {
  it('are applied without clamping and fall back to the defaults', () => {
    expect(readStoredWidth(NAV_WIDTH_KEY)).toBe(176);
    localStorage.setItem(NAV_WIDTH_KEY, '900');
    expect(readStoredWidth(NAV_WIDTH_KEY)).toBe(900);
    localStorage.setItem(NAV_WIDTH_KEY, 'abc');
    expect(readStoredWidth(NAV_WIDTH_KEY)).toBe(176);
  });
});
