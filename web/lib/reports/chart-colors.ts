// Colours inside the charts (Chart.js draws on a canvas, which cannot read the style sheet's variables).
export const CHART_BORDER = '#1a2028'; // the card background, so slices look separated
export const LEGEND_TEXT = '#cbd5e1';
export const TICK_TEXT = '#94a3b8';
export const GRID_LINE = '#1f2937';
export const INCOME = '#4ade80';
export const EXPENSE = '#f87171';
export const NO_CATEGORY = '#64748b';
