// Gives an element the keyboard focus as soon as it is shown.
export function focusOnMount(node: HTMLElement): void {
  node.focus();
}
