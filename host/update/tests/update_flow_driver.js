// Works the real page like a user through a whole self-update and reports what it
// sees through the test command test_report. First run: set the PIN up, open the
// update dialog from the version button, tick "Angemeldet bleiben", install. After
// the host has restarted: report where the page ended up.
(function () {
  'use strict';
  var bridge = window.__ZV_BRIDGE__;
  var PHASE_KEY = 'zv-update-flow';
  var PIN = '2468';

  function report(name, data) { return bridge.core.invoke('test_report', { name: name, data: data }); }
  function pause(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  async function waitFor(what, find, ms) {
    var deadline = Date.now() + (ms || 30000);
    for (;;) {
      var found = find();
      if (found) return found;
      if (Date.now() > deadline) throw new Error('nicht erschienen: ' + what + ' (auf ' + location.pathname + ')');
      await pause(50);
    }
  }
  function byText(selector, text) {
    return Array.from(document.querySelectorAll(selector)).find(function (e) { return e.textContent.trim() === text; });
  }
  // Typing as the browser does it: the value through the element's own setter, then "input".
  function type(input, value) {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }
  function dialogText() {
    var dialog = document.querySelector('[role="dialog"]');
    return dialog ? dialog.innerText.replace(/\s+/g, ' ').trim() : null;
  }

  async function install() {
    var pin = await waitFor('Einrichtung', function () {
      return location.pathname === '/setup' && document.querySelector('input[placeholder="PIN"]');
    });
    type(pin, PIN);
    type(document.querySelector('input[placeholder="PIN wiederholen"]'), PIN);
    byText('button', 'Einrichten').click();
    var versionButton = await waitFor('Versionsknopf', function () {
      return location.pathname === '/dashboard' && document.querySelector('button[title="Auf Updates prüfen"]');
    });
    await waitFor('Version vom Host', function () { return versionButton.textContent.trim() !== 'dev ↻'; });
    await report('frame', { version: versionButton.textContent.trim() });

    versionButton.click();
    await waitFor('Update verfügbar', function () { return byText('[role="dialog"] h2', 'Update verfügbar'); });
    await report('available', { text: dialogText() });

    // Each figure goes out as it appears: once the download ends the host swaps
    // and restarts at once, so nothing can be reported after it.
    var last = null;
    var observer = new MutationObserver(function () {
      var figures = document.querySelector('[role="dialog"] .figures');
      var text = figures && figures.textContent.trim();
      if (!text || text === last) return;
      last = text;
      report('progress', { text: text, token: localStorage.getItem('zv-resume-token') !== null });
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });

    document.querySelector('[role="dialog"] input[type="checkbox"]').click();
    localStorage.setItem(PHASE_KEY, 'installiert');
    byText('[role="dialog"] button', 'Installieren').click();
    // On success the restart ends this page before the wait does.
    await waitFor('Neustart', function () { return byText('[role="dialog"] h2', 'Fehler'); }, 60000);
    await report('failure', dialogText());
  }

  async function afterRestart() {
    await report('storage_at_start', atStart);
    await waitFor('Bildschirm nach dem Neustart', function () {
      var heading = document.querySelector('h1');
      return heading && (location.pathname === '/login' || location.pathname === '/dashboard') && heading;
    });
    await pause(300);
    await report('restarted', { path: location.pathname, heading: document.querySelector('h1').textContent.trim(),
                                token: localStorage.getItem('zv-resume-token') ||
                                       sessionStorage.getItem('zv-resume-token') });
    if (location.pathname !== '/dashboard') return;

    // The settings page inside the host: its facts and its own entry to the dialog.
    document.querySelector('nav a[href="/dashboard/settings"]').click();
    var version = await waitFor('Version in den Einstellungen', function () {
      var cell = document.querySelector('[data-testid="version"]');
      return cell && cell.textContent.trim() !== 'dev' && cell;
    });
    byText('button', '↻ Auf Updates prüfen').click();
    await waitFor('Dialog aus den Einstellungen', function () {
      return byText('[role="dialog"] h2', 'Update verfügbar') || byText('[role="dialog"] h2', 'Fehler');
    });
    var seen = dialogText();
    byText('[role="dialog"] button', 'Später').click();
    await waitFor('Dialog geschlossen', function () { return !document.querySelector('[role="dialog"]'); });
    await report('settings', { version: version.textContent.trim(),
                               mode: document.querySelector('[data-testid="mode"]').textContent.trim(),
                               dialog: seen.split(' Aktuell')[0] });
  }

  // Read before the page's own scripts run: what survived a restart.
  var atStart = { session: sessionStorage.getItem('zv-resume-token') !== null,
                  local: localStorage.getItem('zv-resume-token') !== null };

  function start() {
    (localStorage.getItem(PHASE_KEY) === null ? install() : afterRestart())
      .catch(function (error) { report('failure', String(error && error.stack || error)); });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
