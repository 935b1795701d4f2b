// Drives the real page inside the host for the bank sync window test: sets up a
// PIN, stores a connection to the FinTS test bank (its address is put in for
// __TESTBANK_URL__ by the test), opens the banks screen, presses "Abrufen",
// types the TAN in the sync dialog and reports what the dialog and the account
// list show at the end.
(function () {
  'use strict';
  var bridge = window.__ZV_BRIDGE__;
  if (location.protocol !== 'zv:' || !bridge) return;
  function report(name, data) { return bridge.core.invoke('test_report', { name: name, data: data }); }
  function pause(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  async function until(find, what) {
    for (var i = 0; i < 600; i++) {
      var found = find();
      if (found) return found;
      await pause(100);
    }
    throw new Error('nicht erschienen: ' + what);
  }
  function buttonNamed(root, text) {
    return Array.prototype.find.call(root.querySelectorAll('button'), function (b) {
      return b.textContent.trim() === text && !b.disabled;
    });
  }
  var loads = Number(sessionStorage.getItem('zv-sync-driver-loads') || '0') + 1;
  sessionStorage.setItem('zv-sync-driver-loads', String(loads));

  async function seed() {
    var url = await until(function () { return window.__ZV_BACKEND_URL; }, 'Backend-Adresse');
    function post(path, body) {
      return fetch(url + '/api' + path, { method: 'POST', credentials: 'include',
                                         headers: { 'Content-Type': 'application/json' },
                                         body: JSON.stringify(body) });
    }
    await post('/auth/setup', { pin: '2468' });
    await post('/auth/login', { pin: '2468' });
    var created = await post('/banks', { name: 'Fenster-Testbank', kind: 'fints', blz: '12030000',
                                         fints_url: '__TESTBANK_URL__', login: 'testuser', password: '12345',
                                         tan_method: '942' });
    await report('seeded', { status: created.status });
    location.assign('/dashboard/banks');
  }

  async function sync() {
    var card = await until(function () { return document.querySelector('[data-testid="bank-card"]'); }, 'Bank-Karte');
    buttonNamed(card, 'Abrufen').click();
    var dialog = await until(function () { return document.querySelector('[role="dialog"]'); }, 'Sync-Dialog');
    var input = await until(function () { return dialog.querySelector('input[autocomplete="one-time-code"]'); },
                            'TAN-Feld');
    input.value = '123456';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    (await until(function () { return buttonNamed(dialog, 'Senden'); }, 'Senden')).click();
    await until(function () {
      var state = dialog.querySelector('[data-testid="sync-status"]');
      return state && (state.textContent.trim() === 'Fertig' || state.textContent.trim() === 'Fehler');
    }, 'Ende des Abrufs');
    await pause(500); // the account list reloads on the dialog's signal
    var result = dialog.querySelector('.result');
    var accounts = Array.prototype.map.call(document.querySelectorAll('aside .label'), function (l) {
      return l.textContent.trim();
    });
    await report('synced', { status: dialog.querySelector('[data-testid="sync-status"]').textContent.trim(),
                             result: result ? result.textContent.trim() : null,
                             message: (dialog.querySelector('.message') || {}).textContent || null,
                             accounts: accounts });
  }

  if (loads === 1) seed().catch(function (error) { report('failure', String(error)); });
  else if (loads === 2) sync().catch(function (error) { report('failure', String(error)); });
})();
