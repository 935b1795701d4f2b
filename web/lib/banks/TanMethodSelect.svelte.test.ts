import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import TanMethodSelect from './TanMethodSelect.svelte';

afterEach(cleanup);

function renderSelect(value: string) {
  const props = $state({ value, id: 'tan', otherLabel: 'Anderer Code (manuell)…' });
  render(TanMethodSelect, props);
  return { props, select: screen.getByRole('combobox') as HTMLSelectElement };
}

describe('TanMethodSelect', () => {
  it('shows a code outside the table as the other-code option with the code in the field', () => {
    const { select } = renderSelect('123');
    expect(select.value).toBe('__other__');
    expect((screen.getByLabelText('Eigener TAN-Code') as HTMLInputElement).value).toBe('123');
  });

  it('shows a known code and the empty choice without the field', () => {
    expect(renderSelect('942').select.value).toBe('942');
    cleanup();
    expect(renderSelect('').select.value).toBe('');
    expect(screen.queryByLabelText('Eigener TAN-Code')).toBeNull();
  });

  it('keeps the other-code option while the field is being filled, starting empty', async () => {
    const { props, select } = renderSelect('942');
    await fireEvent.change(select, { target: { value: '__other__' } });
    expect(props.value).toBe('');
    const field = screen.getByLabelText('Eigener TAN-Code') as HTMLInputElement;
    await fireEvent.input(field, { target: { value: '9' } });
    expect(props.value).toBe('9');
    expect(select.value).toBe('__other__');
    await fireEvent.change(select, { target: { value: '921' } });
    expect(props.value).toBe('921');
    expect(screen.queryByLabelText('Eigener TAN-Code')).toBeNull();
  });
});
