// Debian's Chromium, headless, driven by playwright-core. One browser per test
// file; every test gets its own context (no cookies or storage from others).
// Playwright starts Chromium with a fresh temporary profile directory.
import { type Browser, chromium } from 'playwright-core';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS
  });
}

export const CONTEXT_OPTIONS = { viewport: { width: 1280, height: 800 }, locale: 'de-DE' };
