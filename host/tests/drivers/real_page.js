// Drives the real page inside the host for the window tests and reports what
// it shows through the test command test_report. Runs at document start of
// every page load; the load count lives in session storage.
(function () {
  'use strict';
  var bridge = window.__ZV_BRIDGE__;
  if (location.protocol !== 'zv:' || !bridge) return;
  function report(name, data) { return bridge.core.invoke('test_report', { name: name, data: data }); }
  function pause(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  async function backendUrl() {
    while (!window.__ZV_BACKEND_URL) await pause(50);
    return window.__ZV_BACKEND_URL;
  }
  var loads = Number(sessionStorage.getItem('zv-driver-loads') || '0') + 1;
  sessionStorage.setItem('zv-driver-loads', String(loads));

  async function seed() {
    var url = await backendUrl();
    function post(path, body) {
      return fetch(url + '/api' + path, { method: 'POST', credentials: 'include',
                                         headers: { 'Content-Type': 'application/json' },
                                         body: JSON.stringify(body) });
    }
    await post('/auth/setup', { pin: '2468' });
    await post('/auth/login', { pin: '2468' });
    await post('/banks', { name: 'Reload-Testbank', kind: 'fints' });
    await report('seeded', { url: url });
    // A new document without the injected URL, as after any reload.
    location.assign('/dashboard');
  }

  async function banks() {
    // The URL the page itself found again; the cookie of the first load goes along.
    var url = await backendUrl();
    var answer = await fetch(url + '/api/banks', { credentials: 'include' });
    var names = answer.ok ? (await answer.json()).map(function (bank) { return bank.name; }) : answer.status;
    await report('banks', { loads: loads, names: names });
  }

  if (loads === 1) seed().catch(function (error) { report('failure', String(error)); });
  else banks().catch(function (error) { report('failure', String(error)); });

  var last = '';
  setInterval(function () {
    var h1 = document.querySelector('h1');
    var version = document.querySelector('.version');
    var state = { loads: loads, path: location.pathname, h1: h1 ? h1.textContent.trim() : null,
                  url: window.__ZV_BACKEND_URL || null, desktop: window.__ZV_IS_DESKTOP === true,
                  version: version ? version.textContent.trim() : null };
    var text = JSON.stringify(state);
    if (text !== last) {
      last = text;
      report('view', state);
    }
  }, 100);
})();
