import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import ModalDialog from './ModalDialog.svelte';

let outside: HTMLButtonElement;

afterEach(() => {
  cleanup();
  outside.remove();
});

const content = createRawSnippet(() => ({ render: () => '<button type="button">Innen</button>' }));

function open(takeFocus: boolean) {
  outside = document.body.appendChild(document.createElement('button'));
  outside.focus();
  const onClose = vi.fn();
  render(ModalDialog, { props: { label: 'Buchung #7', onClose, takeFocus, children: content } });
  return onClose;
}

describe('ModalDialog', () => {
  it('takes the focus only when asked, so Escape closes a detail at once', async () => {
    const onClose = open(true);
    const dialog = screen.getByRole('dialog', { name: 'Buchung #7' });
    expect(document.activeElement).toBe(dialog);
    await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('leaves the focus where it was otherwise, and closes on the dim layer only', async () => {
    const onClose = open(false);
    expect(document.activeElement).toBe(outside);
    await fireEvent.click(screen.getByText('Innen'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('presentation'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
