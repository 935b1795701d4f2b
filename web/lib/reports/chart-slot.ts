// One place on a screen where a Chart.js chart is drawn. Every redraw destroys the
// chart drawn before, and the screen destroys the slot when it is left, so no chart
// (with its listeners and animation frames) outlives what it shows.
import {
  ArcElement,
  BarController,
  BarElement,
  CategoryScale,
  Chart,
  type ChartConfiguration,
  type ChartType,
  DoughnutController,
  Filler,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  Tooltip,
  type TooltipItem
} from 'chart.js';
import { formatEuro } from '../format';

Chart.register(
  ArcElement,
  BarController,
  BarElement,
  CategoryScale,
  DoughnutController,
  Filler,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  Tooltip
);

// Every chart of the app shows euros: axes count the German way ("1.000", "0,5") and
// a tooltip names the amount as "1.234,56 €".
Chart.defaults.locale = 'de-DE';
Chart.defaults.plugins.tooltip.callbacks.label = (item: TooltipItem<ChartType>) => {
  const name = item.dataset.label;
  return `${name ? `${name}: ` : ''}${formatEuro(item.raw)}`;
};

let live = 0;

/** Live charts of the page, kept on the root element so a chart left behind shows in the developer tools. */
function publishLiveCount(): void {
  document.documentElement.dataset.liveCharts = String(live);
}

export class ChartSlot {
  #chart: Chart | null = null;

  draw<T extends ChartType>(canvas: HTMLCanvasElement | undefined, config: ChartConfiguration<T>): void {
    this.destroy();
    if (!canvas) return;
    this.#chart = new Chart(canvas, config) as unknown as Chart;
    live += 1;
    publishLiveCount();
  }

  destroy(): void {
    if (!this.#chart) return;
    this.#chart.destroy();
    this.#chart = null;
    live -= 1;
    publishLiveCount();
  }
}
