import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet } from 'svelte';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import ModalDialog from './ModalDialog.svelte';
import { openDialogCount } from './modal-focus';

let page: HTMLElement;

afterEach(() => {
  cleanup();
  page.remove();
});

const twoControls = createRawSnippet(() => ({
  render: () =>
    '<div><button type="button" data-dialog-close aria-label="Schließen">×</button>' +
    '<input aria-label="Name" /><button type="button">Speichern</button></div>'
}));
const textOnly = createRawSnippet(() => ({ render: () => '<p>Lade…</p>' }));

/** A page with an opener button, then the dialog rendered beside it. */
function open(children = twoControls) {
  page = document.body.appendChild(document.createElement('main'));
  const opener = page.appendChild(document.createElement('button'));
  opener.textContent = 'Öffnen';
  opener.focus();
  const onClose = vi.fn();
  const view = render(ModalDialog, { props: { label: 'Buchung #7', onClose, children } });
  return { opener, onClose, view };
}

describe('ModalDialog', () => {
  it('starts on the first field, not the close button, and makes the page behind inert', () => {
    const { opener } = open();
    expect(document.activeElement).toBe(screen.getByLabelText('Name'));
    expect(page.hasAttribute('inert')).toBe(true);
    expect(opener.closest('[inert]')).not.toBeNull();
    expect(screen.getByRole('dialog', { name: 'Buchung #7' }).closest('[inert]')).toBeNull();
  });

  it('wraps Tab and Shift+Tab inside the box', async () => {
    open();
    const close = screen.getByLabelText('Schließen');
    const save = screen.getByText('Speichern');
    save.focus();
    await fireEvent.keyDown(save, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    await fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);
  });

  it('focuses the box itself when it holds no control yet, and Escape still closes', async () => {
    const { onClose } = open(textOnly);
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on the dim layer only, and on closing lifts inert and gives the focus back', async () => {
    const { opener, onClose, view } = open();
    await fireEvent.click(screen.getByText('Speichern'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('presentation'));
    expect(onClose).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(page.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(opener);
    expect(openDialogCount()).toBe(0);
  });

  it('lets only the newest of two stacked dialogs answer Escape, and leaves the older one inert-free', async () => {
    const first = open();
    const inner = render(ModalDialog, { props: { label: 'Regel löschen', onClose: vi.fn(), children: twoControls } });
    const outerBox = screen.getByRole('dialog', { name: 'Buchung #7', hidden: true });
    expect(outerBox.closest('[inert]')).not.toBeNull();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(first.onClose).not.toHaveBeenCalled();
    inner.unmount();
    expect(outerBox.closest('[inert]')).toBeNull();
    expect(page.hasAttribute('inert')).toBe(true);
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(first.onClose).toHaveBeenCalledTimes(1);
  });

  it('sends the focus to the fallback when the opener left the page meanwhile', () => {
    page = document.body.appendChild(document.createElement('main'));
    const opener = page.appendChild(document.createElement('button'));
    const next = page.appendChild(document.createElement('button'));
    opener.focus();
    const view = render(ModalDialog, {
      props: { label: 'Buchung #7', onClose: vi.fn(), returnFocusTo: () => next, children: twoControls }
    });
    opener.remove();
    view.unmount();
    expect(document.activeElement).toBe(next);
  });
});
