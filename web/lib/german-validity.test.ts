import { afterEach, describe, expect, it } from 'vitest';
import { installGermanValidity } from './german-validity';

let uninstall = () => {};
afterEach(() => {
  uninstall();
  document.body.innerHTML = '';
});

function form(html: string): HTMLFormElement {
  document.body.innerHTML = `<form>${html}<button type="submit">Senden</button></form>`;
  uninstall = installGermanValidity(document);
  return document.querySelector('form')!;
}

describe('German form messages', () => {
  it.each([
    ['<input name="f" required>', 'Bitte dieses Feld ausfüllen.'],
    ['<select name="f" required><option value="">—</option></select>', 'Bitte einen Eintrag auswählen.'],
    ['<input name="f" type="number" min="5" value="3">', 'Der Wert muss mindestens 5 sein.'],
    ['<input name="f" type="number" max="28" value="30">', 'Der Wert darf höchstens 28 sein.'],
    ['<input name="f" type="email" value="kein-at">', 'Bitte eine gültige E-Mail-Adresse eingeben.']
  ])('%s says %j', (html, message) => {
    const f = form(html);
    expect(f.checkValidity()).toBe(false);
    expect((f.elements.namedItem('f') as HTMLInputElement).validationMessage).toBe(message);
  });

  it('checks afresh after an edit, and keeps a message the field set itself', () => {
    const f = form('<input name="f" required><input name="g">');
    const field = f.elements.namedItem('f') as HTMLInputElement;
    f.checkValidity();
    field.value = 'da';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    expect(field.validity.valid).toBe(true);

    const own = f.elements.namedItem('g') as HTMLInputElement;
    own.setCustomValidity('Datum frühestens 16.12.2026');
    f.checkValidity();
    own.dispatchEvent(new Event('input', { bubbles: true }));
    expect(own.validationMessage).toBe('Datum frühestens 16.12.2026');
  });

  it('forgets its messages before the form is sent again after the page changed a value', () => {
    const f = form('<input name="f" required>');
    const field = f.elements.namedItem('f') as HTMLInputElement;
    f.checkValidity();
    field.value = 'vom Programm gesetzt';
    f.querySelector('button')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(field.validity.valid).toBe(true);
  });
});
