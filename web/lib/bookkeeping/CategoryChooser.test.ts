import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import CategoryChooser, { matchingOptions } from './CategoryChooser.svelte';

afterEach(() => cleanup());
// the test DOM has no layout, so nothing to scroll
Element.prototype.scrollIntoView = () => {};

const OPTIONS = [
  { id: null, name: '— wählen —' },
  { id: 3, name: 'Strom, Gas, Wasser' },
  { id: 5, name: 'Bürobedarf' },
  { id: 8, name: 'Stromsteuer' }
];

function open(current: number | null) {
  const onChoose = vi.fn();
  const onClose = vi.fn();
  render(CategoryChooser, {
    props: { options: OPTIONS, current, label: 'Kategorie für Stromio −84,50 €', idPrefix: 't', onChoose, onClose }
  });
  const field = screen.getByRole('combobox', { name: 'Kategorie für Stromio −84,50 €' });
  return { field, onChoose, onClose };
}

describe('category choice', () => {
  it('filters by any part of the name, in any case, and drops "— wählen —" while typing', () => {
    expect(matchingOptions(OPTIONS, '').map((o) => o.id)).toEqual([null, 3, 5, 8]);
    expect(matchingOptions(OPTIONS, ' STROM').map((o) => o.id)).toEqual([3, 8]);
    expect(matchingOptions(OPTIONS, 'büro').map((o) => o.id)).toEqual([5]);
    expect(matchingOptions(OPTIONS, 'xyz')).toEqual([]);
  });

  it('assigns nothing on Enter until the user has moved or typed; then Enter assigns the active one', async () => {
    const { field, onChoose } = open(null);
    expect(document.activeElement).toBe(field);
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onChoose).not.toHaveBeenCalled();
    await fireEvent.input(field, { target: { value: 'strom' } });
    await fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(field.getAttribute('aria-activedescendant')).toBe('t-1');
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onChoose).toHaveBeenCalledWith(8);
  });

  it('starts on the booking\'s own category, and Escape closes without a choice', async () => {
    const { field, onChoose, onClose } = open(5);
    expect(screen.getByRole('option', { selected: true }).textContent?.trim()).toBe('Bürobedarf');
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledWith(true);
    expect(onChoose).not.toHaveBeenCalled();
  });
});
