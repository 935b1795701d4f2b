import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import ConfirmDialog from './ConfirmDialog.svelte';

afterEach(() => cleanup());

function open() {
  const onSelect = vi.fn();
  const onCancel = vi.fn();
  render(ConfirmDialog, {
    props: {
      title: 'Regel löschen',
      actions: [
        { value: 'keep', label: 'Behalten', variant: 'secondary' },
        { value: 'delete', label: 'Löschen', variant: 'danger' }
      ],
      onSelect,
      onCancel
    }
  });
  return { onSelect, onCancel };
}

describe('ConfirmDialog', () => {
  it('shows Abbrechen first, then the actions, and reports the chosen value', async () => {
    const { onSelect, onCancel } = open();
    expect(screen.getByRole('dialog', { name: 'Regel löschen' })).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Abbrechen', 'Behalten', 'Löschen']);
    await fireEvent.click(screen.getByText('Löschen'));
    expect(onSelect).toHaveBeenCalledWith('delete');
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByText('Löschen').className).toContain('btn-danger');
  });

  it('cancels on the overlay, on Escape inside and on Abbrechen, never on a click in the card', async () => {
    const { onSelect, onCancel } = open();
    await fireEvent.click(screen.getByRole('dialog'));
    expect(onCancel).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('presentation'));
    await fireEvent.keyDown(screen.getByText('Behalten'), { key: 'Escape' });
    await fireEvent.click(screen.getByText('Abbrechen'));
    expect(onCancel).toHaveBeenCalledTimes(3);
    expect(onSelect).not.toHaveBeenCalled();
  });
});
