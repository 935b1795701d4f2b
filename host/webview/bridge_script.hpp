#pragma once
// The page side of the bridge, injected at document start into the top frame
// of every page. Commands travel as JSON text over the script message channel
// "zv" and come back as {"ok": true, "value": ...} or {"ok": false, "error": "..."},
// so a failed command rejects with exactly the host's message string.
namespace zv::webview {

inline constexpr const char* kMessageChannel = "zv";
inline constexpr const char* kShellOpenCommand = "plugin:shell|open";

inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__ZV_BRIDGE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zv;

  function invoke(command, args) {
    if (!channel) return Promise.reject('Die Verbindung zur Desktop-App ist nicht verfügbar.');
    var message;
    try {
      message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject('Ungültige Argumente für ' + command + ': ' + error.message);
    }
    return channel.postMessage(message).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  var listeners = new Map();
  var nextId = 1;
  function listen(name, handler) {
    var id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      var forName = listeners.get(name);
      if (forName) forName.delete(id);
    });
  }
  function dispatch(name, payload) {
    var forName = listeners.get(name);
    if (!forName) return;
    Array.from(forName.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (error) { console.error(error); }
    });
  }

  Object.defineProperty(window, '__ZV_BRIDGE__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
      __dispatch: dispatch
    }),
    enumerable: false, configurable: false, writable: false
  });

  // Links meant for a new window open in the user's default application.
  var openable = /^(https?:\/\/|mailto:|tel:)/;
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link || link.target !== '_blank' || !openable.test(link.href)) return;
    event.preventDefault();
    invoke('plugin:shell|open', { path: link.href }).catch(function (error) { console.error(error); });
  });
})();)JS";

}  // namespace zv::webview
