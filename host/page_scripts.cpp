#include "page_scripts.hpp"

#include "script_escape.hpp"

namespace zv {

std::string backend_url_script(std::string_view backend_url) {
  return "window.__ZV_BACKEND_URL = " + js_string(backend_url) + "; window.__ZV_IS_DESKTOP = true;";
}

std::string fallback_check_script(std::string_view backend_url) {
  std::string target = std::string(backend_url) + "/?backend=" + std::string(backend_url);
  return "if (!document.querySelector('body > *') || document.body.children.length === 0) { "
         "window.location.href = " + js_string(target) + "; }";
}

std::string error_page_script(std::string_view message) {
  std::string one_line(message);
  for (char& c : one_line) {
    if (c == '\n') c = ' ';
  }
  std::string markup =
      "<div style=\"padding:2em;font-family:sans-serif;background:#0f1419;color:#f87171;height:100vh\">"
      "<h1>Backend konnte nicht gestartet werden</h1>"
      "<pre style=\"background:#1a2028;padding:1em;border-radius:.5em\">" +
      html_escape(one_line) + "</pre></div>";
  // The statement may run before the document has been parsed; replacing the
  // body then would only prepend to what the parser still adds, so wait for it.
  return "(function () { var show = function () { document.body.innerHTML = " + js_string(markup) +
         "; }; if (document.readyState === 'loading') { "
         "document.addEventListener('DOMContentLoaded', show); } else { show(); } })();";
}

}  // namespace zv
