import { afterEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import ToastList from './ToastList.svelte';
import { notify } from './notify.svelte';

afterEach(() => {
  cleanup();
  notify.clear();
});

it('a button in a notification runs its action once and closes the notification', async () => {
  const open = vi.fn();
  const folder = vi.fn();
  render(ToastList);
  notify.success('Download gespeichert: a.pdf', '/home/anna/Downloads', [
    { label: 'Öffnen', run: open },
    { label: 'Ordner öffnen', run: folder }
  ]);
  flushSync();
  await fireEvent.click(screen.getByRole('button', { name: 'Öffnen' }));
  expect(open).toHaveBeenCalledTimes(1);
  expect(folder).not.toHaveBeenCalled();
  expect(screen.queryByText('Download gespeichert: a.pdf')).toBeNull();
});
