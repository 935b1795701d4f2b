// Copying text for the user. The async clipboard API needs a secure context,
// which the desktop host's custom scheme may not count as; then the older
// copy command on a temporary text field takes over.
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.appendChild(field);
  field.select();
  try {
    if (!document.execCommand('copy')) throw new Error('Zwischenablage nicht verfügbar');
  } finally {
    field.remove();
  }
}
