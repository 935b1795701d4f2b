// Window arithmetic of the transaction list: month headers and rows of fixed heights laid out
// one under the other, of which only those in view (plus a margin) are put in the page.
import type { MonthGroup } from './months';

export type ListItem<T> =
  | { kind: 'month'; key: string; group: MonthGroup<T> }
  | { kind: 'row'; key: string; tx: T; row: number };

export interface Layout {
  /** Top of each item, in pixels from the top of the list. */
  tops: number[];
  total: number;
  /** Item index of each row, by row number. */
  rowItems: number[];
}

export interface Heights {
  month: number;
  row: number;
}

/** Month header, then its rows, month after month; rows are numbered through the whole list. */
export function flatten<T extends { id: number }>(groups: MonthGroup<T>[]): ListItem<T>[] {
  const items: ListItem<T>[] = [];
  let row = 0;
  for (const group of groups) {
    items.push({ kind: 'month', key: `m${group.key}`, group });
    for (const tx of group.items) items.push({ kind: 'row', key: `r${tx.id}`, tx, row: row++ });
  }
  return items;
}

export function layout(items: ListItem<unknown>[], heights: Heights): Layout {
  const tops = new Array<number>(items.length);
  const rowItems: number[] = [];
  let y = 0;
  for (let i = 0; i < items.length; i++) {
    tops[i] = y;
    if (items[i].kind === 'row') {
      rowItems.push(i);
      y += heights.row;
    } else {
      y += heights.month;
    }
  }
  return { tops, total: y, rowItems };
}

/** The last item whose top is at or above `y` (0 when `y` lies above the first). */
export function itemAt(tops: number[], y: number): number {
  let low = 0;
  let high = tops.length - 1;
  let found = 0;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (tops[mid] <= y) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

/**
 * The items to put in the page for a view from `viewTop` (list coordinates) that is
 * `viewHeight` tall, with `margin` pixels more above and below: [start, end).
 */
export function visibleRange(lay: Layout, viewTop: number, viewHeight: number, margin: number): [number, number] {
  const count = lay.tops.length;
  if (count === 0) return [0, 0];
  const start = itemAt(lay.tops, Math.max(0, viewTop - margin));
  const end = itemAt(lay.tops, Math.max(0, viewTop + viewHeight + margin)) + 1;
  return [start, Math.min(end, count)];
}

/**
 * The month header to pin at the top of the view: the month of the first item in view, and
 * how far it is pushed up (a negative shift) by the next month's header arriving beneath it.
 * None while the list's own first header is still in view.
 */
export function pinnedMonth<T>(
  items: ListItem<T>[],
  lay: Layout,
  viewTop: number,
  heights: Heights
): { index: number; shift: number } | null {
  if (items.length === 0 || viewTop <= 0) return null;
  let index = itemAt(lay.tops, viewTop);
  while (index > 0 && items[index].kind !== 'month') index--;
  if (items[index].kind !== 'month') return null;
  let next = index + 1;
  while (next < items.length && items[next].kind !== 'month') next++;
  const shift = next < items.length ? Math.min(0, lay.tops[next] - viewTop - heights.month) : 0;
  return { index, shift };
}

/**
 * Where to scroll so that the row at `top` shows fully between the pinned header and the
 * view's bottom; null when it already does.
 */
export function scrollToShow(top: number, heights: Heights, viewTop: number, viewHeight: number): number | null {
  if (top < viewTop + heights.month) return Math.max(0, top - heights.month);
  if (top + heights.row > viewTop + viewHeight) return top + heights.row - viewHeight;
  return null;
}
