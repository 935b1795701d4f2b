// The browser's own form checks (required fields, number ranges) speak the browser's
// language, which in the desktop window and in a test browser is English. Every such
// message is replaced by a German one, for every form of the page, in one place.

type Field = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

// messages set here, so a later edit clears them and the browser checks afresh
const ours = new WeakSet<Field>();

function isField(target: EventTarget | null): target is Field {
  return (
    target instanceof HTMLInputElement || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement
  );
}

/** The German reason a field fails the browser's check, or '' when it passes or reports its own. */
export function germanMessage(field: Field): string {
  const v = field.validity;
  if (v.valid || v.customError) return '';
  if (v.valueMissing) {
    if (field instanceof HTMLSelectElement) return 'Bitte einen Eintrag auswählen.';
    if (field instanceof HTMLInputElement && field.type === 'checkbox') return 'Bitte ankreuzen.';
    return 'Bitte dieses Feld ausfüllen.';
  }
  if (v.badInput) return 'Bitte eine Zahl eingeben.';
  if (v.typeMismatch) {
    return field.type === 'email' ? 'Bitte eine gültige E-Mail-Adresse eingeben.' : 'Bitte eine gültige Adresse eingeben.';
  }
  if (v.tooShort && 'minLength' in field) {
    return `Bitte mindestens ${field.minLength} Zeichen eingeben (derzeit ${field.value.length}).`;
  }
  if (v.tooLong && 'maxLength' in field) return `Bitte höchstens ${field.maxLength} Zeichen eingeben.`;
  if (v.rangeUnderflow && field instanceof HTMLInputElement) return `Der Wert muss mindestens ${field.min} sein.`;
  if (v.rangeOverflow && field instanceof HTMLInputElement) return `Der Wert darf höchstens ${field.max} sein.`;
  if (v.stepMismatch) return 'Bitte einen gültigen Wert eingeben.';
  if (v.patternMismatch) return field.title || 'Bitte die verlangte Form einhalten.';
  return 'Bitte die Eingabe prüfen.';
}

function clear(field: Field) {
  if (!ours.has(field)) return;
  ours.delete(field);
  field.setCustomValidity('');
}

/** Installs the German messages for the whole document; returns the uninstall. */
export function installGermanValidity(doc: Document): () => void {
  const onInvalid = (event: Event) => {
    if (!isField(event.target)) return;
    const message = germanMessage(event.target);
    if (!message) return;
    event.target.setCustomValidity(message);
    ours.add(event.target);
  };
  const onEdit = (event: Event) => {
    if (isField(event.target)) clear(event.target);
  };
  // Before a form is checked again (a submit button, Enter in a field), forget the
  // messages set earlier: its values may have been changed by the page meanwhile.
  const beforeSubmit = (event: Event) => {
    const target = event.target as Element | null;
    if (event instanceof KeyboardEvent && event.key !== 'Enter') return;
    const form = target?.closest?.('form') ?? (target as HTMLButtonElement | null)?.form;
    if (!form) return;
    for (const element of Array.from(form.elements)) if (isField(element)) clear(element);
  };
  doc.addEventListener('invalid', onInvalid, true);
  doc.addEventListener('input', onEdit, true);
  doc.addEventListener('change', onEdit, true);
  doc.addEventListener('click', beforeSubmit, true);
  doc.addEventListener('keydown', beforeSubmit, true);
  return () => {
    doc.removeEventListener('invalid', onInvalid, true);
    doc.removeEventListener('input', onEdit, true);
    doc.removeEventListener('change', onEdit, true);
    doc.removeEventListener('click', beforeSubmit, true);
    doc.removeEventListener('keydown', beforeSubmit, true);
  };
}
