import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import PayeeCheck from './PayeeCheck.svelte';

afterEach(() => cleanup());

const show = (code: string, extra: object = {}) => {
  const onAnswer = vi.fn();
  const onUseBankName = vi.fn();
  render(PayeeCheck, {
    check: { verification_result: code, information_for_user: null, ...extra },
    typedName: 'Erika Mustermann',
    iban: 'DE89 3704 0044 0532 0130 00',
    onAnswer,
    onUseBankName
  });
  return { onAnswer, onUseBankName };
};

describe('PayeeCheck', () => {
  it('puts the name the bank holds beside the typed one and offers to take it', async () => {
    const { onUseBankName } = show('RVMC', { close_match_name: 'Erika Mustermann-Schmidt' });
    expect(screen.getByText('Ergebnis: Close Match (Name aehnlich, nicht identisch)')).toBeTruthy();
    expect(screen.getByTestId('bank-held-name').textContent).toBe('Erika Mustermann-Schmidt');
    await fireEvent.click(screen.getByRole('button', { name: 'Namen der Bank übernehmen' }));
    expect(onUseBankName).toHaveBeenCalledWith('Erika Mustermann-Schmidt');
    expect(screen.getByRole('button', { name: 'Trotzdem überweisen' }).className).toContain('btn-primary');
  });

  it('warns of a no match in red and never makes sending the primary choice', async () => {
    const { onAnswer } = show('RVNM');
    expect(screen.getByRole('alert').dataset.level).toBe('none');
    expect(screen.getByRole('button', { name: 'Trotzdem überweisen' }).className).not.toContain('btn-primary');
    expect(screen.getByRole('button', { name: 'Abbrechen' }).className).toContain('btn-primary');
    await fireEvent.click(screen.getByRole('button', { name: 'Trotzdem überweisen' }));
    expect(onAnswer).toHaveBeenCalledWith(true);
  });

  it('says that a check that could not be made was not made', () => {
    show('RVNA');
    expect(screen.getByText('Ergebnis: Pruefung nicht moeglich')).toBeTruthy();
    expect(screen.getByText(/konnte den Namen für IBAN .* nicht prüfen/)).toBeTruthy();
    expect(screen.queryByText(/stimmt nicht exakt überein/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Namen der Bank übernehmen' })).toBeNull();
  });

  it('shows a result code it does not know as the bank sent it', () => {
    show('PDNG');
    expect(screen.getByText('Ergebnis: PDNG')).toBeTruthy();
  });
});
