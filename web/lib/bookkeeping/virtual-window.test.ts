import { describe, expect, it } from 'vitest';
import { groupByMonth } from './months';
import { flatten, layout, pinnedMonth, scrollToShow, visibleRange } from './virtual-window';

const H = { month: 40, row: 50 };

function list(perMonth: number[]) {
  // perMonth[i] rows in month i (newest first), amounts alternate in sign
  const rows = perMonth.flatMap((n, m) =>
    Array.from({ length: n }, (_, i) => ({
      id: m * 1000 + i,
      booking_date: `2025-${String(12 - m).padStart(2, '0')}-01`,
      amount: i % 2 ? 5 : -5
    }))
  );
  const items = flatten(groupByMonth(rows));
  return { items, lay: layout(items, H) };
}

describe('virtual list window', () => {
  it('lays out headers and rows one under the other and numbers rows through the list', () => {
    const { items, lay } = list([2, 1]);
    expect(items.map((i) => i.kind)).toEqual(['month', 'row', 'row', 'month', 'row']);
    expect(lay.tops).toEqual([0, 40, 90, 140, 180]);
    expect(lay.total).toBe(230);
    expect(lay.rowItems).toEqual([1, 2, 4]);
    expect(items.filter((i) => i.kind === 'row').map((i) => (i as { row: number }).row)).toEqual([0, 1, 2]);
  });

  it.each([
    // viewTop, viewHeight, margin → [start, end)
    [0, 100, 0, [0, 3]], // header, rows 0 and 1 (the latter begins at 90)
    [95, 40, 0, [2, 3]], // inside the second row only
    [95, 50, 0, [2, 4]], // reaches the next header at 140
    [95, 40, 50, [1, 5]], // margin on both sides
    [10_000, 100, 0, [4, 5]] // past the end: the last item
  ] as const)('view at %i, %i tall, margin %i', (top, height, margin, range) => {
    const { lay } = list([2, 1]);
    expect(visibleRange(lay, top, height, margin)).toEqual(range);
  });

  it('keeps the DOM small for 2 000 rows', () => {
    const { lay } = list([700, 700, 600]);
    const [start, end] = visibleRange(lay, 50_000, 800, 300);
    expect(end - start).toBeLessThanOrEqual(Math.ceil((800 + 600) / H.row) + 2);
    expect(lay.total).toBe(3 * 40 + 2000 * 50);
  });

  it('pins the month in view and lets the next header push it up', () => {
    const { items, lay } = list([2, 1]);
    expect(pinnedMonth(items, lay, 0, H)).toBeNull();
    expect(pinnedMonth(items, lay, 50, H)).toEqual({ index: 0, shift: 0 });
    expect(pinnedMonth(items, lay, 120, H)).toEqual({ index: 0, shift: -20 }); // next header at 140
    expect(pinnedMonth(items, lay, 150, H)).toEqual({ index: 3, shift: 0 });
  });

  it('scrolls a row into view below the pinned header, or not at all', () => {
    expect(scrollToShow(500, H, 480, 300)).toBe(460); // hidden under the header
    expect(scrollToShow(900, H, 480, 300)).toBe(650); // below the view
    expect(scrollToShow(600, H, 480, 300)).toBeNull();
    expect(scrollToShow(10, H, 0, 300)).toBe(0);
  });
});
