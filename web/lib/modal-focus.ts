// Keyboard rules every modal dialog shares: the page behind goes inert, Tab cycles inside the
// open dialog, Escape closes the topmost one, and the focus goes back where it came from.

const FOCUSABLE = [
  'a[href]',
  'button',
  'input:not([type="hidden"])',
  'select',
  'textarea',
  'summary',
  '[contenteditable="true"]',
  '[tabindex]'
].join(',');

const FIELDS = 'input:not([type="hidden"]), select, textarea';

/** Elements outside every dialog that stay usable while one is open (the toast list). */
export const KEEP_LIVE_ATTRIBUTE = 'data-modal-keep';

function visible(el: HTMLElement): boolean {
  // Chromium knows checkVisibility; a test DOM without layout counts everything as shown.
  const check = (el as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  return typeof check === 'function' ? check.call(el) : true;
}

/** The controls inside `root` that Tab reaches, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !el.closest('[inert]') &&
      visible(el)
  );
}

/**
 * The control a dialog should start on: one marked `data-autofocus`, else its first field,
 * else its first control that is not the heading's close button, else the box itself.
 */
export function initialFocusTarget(box: HTMLElement): HTMLElement {
  const candidates = tabbables(box);
  return (
    candidates.find((el) => el.hasAttribute('data-autofocus')) ??
    candidates.find((el) => el.matches(FIELDS)) ??
    candidates.find((el) => !el.hasAttribute('data-dialog-close')) ??
    candidates[0] ??
    box
  );
}

/**
 * Makes everything outside `node` inert: the siblings of `node` and of each of its ancestors up
 * to the body, except elements marked to stay live. Returns the undo, which touches only what
 * this call changed, so stacked dialogs each restore their own share.
 */
export function makeOutsideInert(node: HTMLElement): () => void {
  const changed: HTMLElement[] = [];
  let current: HTMLElement | null = node;
  while (current && current !== document.body && current.parentElement) {
    for (const sibling of Array.from(current.parentElement.children)) {
      if (sibling === current || !(sibling instanceof HTMLElement)) continue;
      if (sibling.hasAttribute('inert') || sibling.hasAttribute(KEEP_LIVE_ATTRIBUTE)) continue;
      if (sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
      sibling.setAttribute('inert', '');
      changed.push(sibling);
    }
    current = current.parentElement;
  }
  return () => {
    for (const el of changed) el.removeAttribute('inert');
  };
}

/** Moves the focus for a Tab press so it wraps inside `box`; true when it did. */
export function wrapTab(event: KeyboardEvent, box: HTMLElement): boolean {
  const items = tabbables(box);
  const active = document.activeElement as HTMLElement | null;
  const inside = !!active && box.contains(active);
  if (items.length === 0) {
    box.focus();
    return true;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (!inside || (event.shiftKey && (active === first || active === box))) {
    (event.shiftKey ? last : first).focus();
    return true;
  }
  if (!event.shiftKey && active === last) {
    first.focus();
    return true;
  }
  return false;
}

interface OpenDialog {
  box: HTMLElement;
  close: () => void;
}

// The dialogs open now, the newest last; only the newest one answers keys.
const stack: OpenDialog[] = [];

function onDocumentKeydown(event: KeyboardEvent) {
  const top = stack[stack.length - 1];
  if (!top || event.defaultPrevented) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    top.close();
  } else if (event.key === 'Tab') {
    if (wrapTab(event, top.box)) event.preventDefault();
  }
}

/**
 * Holds the focus in `box` until the returned release runs: focuses its first sensible control,
 * makes the page behind inert, answers Escape and Tab, and on release gives the focus back to
 * the element that had it before (or to `fallback()` when that one is gone).
 */
export function holdFocus(
  box: HTMLElement,
  overlay: HTMLElement,
  close: () => void,
  fallback?: () => HTMLElement | null | undefined
): () => void {
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const undoInert = makeOutsideInert(overlay);
  const entry: OpenDialog = { box, close };
  stack.push(entry);
  if (stack.length === 1) document.addEventListener('keydown', onDocumentKeydown);
  initialFocusTarget(box).focus();

  return () => {
    const at = stack.indexOf(entry);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0) document.removeEventListener('keydown', onDocumentKeydown);
    undoInert();
    returnFocus(opener, fallback);
  };
}

function returnFocus(opener: HTMLElement | null, fallback?: () => HTMLElement | null | undefined) {
  const usable = (el: HTMLElement | null | undefined): el is HTMLElement =>
    !!el && el.isConnected && el !== document.body && !el.closest('[inert]');
  if (usable(opener)) {
    opener.focus();
    if (document.activeElement === opener) return;
  }
  const other = fallback?.();
  if (usable(other)) other.focus();
}

/** How many dialogs are open (for tests). */
export function openDialogCount(): number {
  return stack.length;
}
