// The start-up scripts run in a real JavaScript engine (JavaScriptCore, no
// display needed) against a minimal stand-in for the page's document.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include "page_scripts.hpp"
#include "script_escape.hpp"

namespace zv {
namespace {

// Owns one JavaScriptCore context for the lifetime of the object. Globals defined by one eval stay
// visible to later evals on the same object, so a test first builds a small document or window and
// then runs the script under test against it.
class Js {
 public:
  Js() : context_(jsc_context_new()) {}
  ~Js() { g_object_unref(context_); }

  // Evaluates `code`; returns the result as text, or "EXCEPTION: ..." when it throws.
  std::string eval(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    std::string result;
    // The exception is read and cleared before anything else. A script that threw leaves the
    // context usable for the next eval, and the caller sees the message instead of a value.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      result = std::string("EXCEPTION: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    } else {
      char* text = jsc_value_to_string(value);
      result = text;
      g_free(text);
    }
    g_object_unref(value);
    return result;
  }

 private:
  JSCContext* context_;
};

// The exact body markup error_page_script must write. The caller passes the message already
// HTML-escaped, so each case states its own expected escaping.
std::string expected_error_markup(const std::string& escaped) {
  return "<div style=\"padding:2em;font-family:sans-serif;background:#0f1419;color:#f87171;height:100vh\">"
         "<h1>Backend konnte nicht gestartet werden</h1>"
         "<pre style=\"background:#1a2028;padding:1em;border-radius:.5em\">" +
         escaped + "</pre></div>";
}

TEST(PageScripts, JsStringKeepsEveryCharacter) {
  Js js;
  const std::string samples[] = {
      "it's", "\"quoted\"", "back\\slash", "line\nfeed\r\ttab", "</script><b>x</b>", "ä€𝄞", "\xe2\x80\xa8 sep",
  };
  for (const auto& sample : samples) {
    // Round trip: the engine parses the literal from js_string, and the value must come back byte
    // for byte.
    EXPECT_EQ(js.eval("var s = " + js_string(sample) + "; s"), sample) << sample;
  }
  // The NUL case is compared inside JavaScript, because eval converts through a C string and would
  // cut the text at the NUL byte.
  EXPECT_EQ(js.eval("var n = " + js_string(std::string("nul\0byte", 8)) + "; n === 'nul\\0byte'"), "true");
  // Broken UTF-8 cannot break out of the literal either.
  EXPECT_EQ(js.eval("var t = " + js_string("a\xff'b") + "; t"), "a\xef\xbf\xbd'b");
}

TEST(PageScripts, ErrorPageShowsTheMessageAsTextOnOneLine) {
  struct Case {
    std::string message, escaped;
  };
  const Case cases[] = {
      {"Backend antwortet nicht (Timeout)", "Backend antwortet nicht (Timeout)"},
      {"can't open file 'app/main.py'", "can&#39;t open file &#39;app/main.py&#39;"},
      {"Zeile 1\nZeile 2\n", "Zeile 1 Zeile 2 "},
      {"C:\\pfad\\n', alert(1), '", "C:\\pfad\\n&#39;, alert(1), &#39;"},
      {"<img src=x onerror=alert(1)> & \"mehr\"", "&lt;img src=x onerror=alert(1)&gt; &amp; &quot;mehr&quot;"},
  };
  // The cases show the escaping. Newlines become spaces, and quotes, angle brackets and ampersands
  // become entities, so a message can neither end the script's literal nor add markup.
  for (const auto& c : cases) {
    // A fresh context for each case, so one case's body cannot carry over into the next.
    Js js;
    // readyState 'complete' means the body must be written at once. This document has no
    // addEventListener, so a script that tried to wait would throw.
    js.eval("var document = { readyState: 'complete', body: { innerHTML: '' } };");
    // "undefined" means the script ran to its end without throwing.
    EXPECT_EQ(js.eval(error_page_script(c.message)), "undefined") << c.message;
    EXPECT_EQ(js.eval("document.body.innerHTML"), expected_error_markup(c.escaped)) << c.message;
  }
}

TEST(PageScripts, ErrorPageWaitsForTheDocumentWhileItIsStillLoading) {
  Js js;
  js.eval(
      "var waiting = null; var document = { readyState: 'loading', body: { innerHTML: 'Lade…' },"
      " addEventListener: function (name, f) { if (name === 'DOMContentLoaded') waiting = f; } };");
  js.eval(error_page_script("kaputt"));
  // While the document is loading, the script only registers a DOMContentLoaded handler and leaves
  // the body as it is.
  EXPECT_EQ(js.eval("document.body.innerHTML"), "Lade…");
  // The test moves readyState on and calls the captured handler itself; only then is the body
  // replaced.
  js.eval("document.readyState = 'interactive'; waiting();");
  EXPECT_EQ(js.eval("document.body.innerHTML"), expected_error_markup("kaputt"));
}

TEST(PageScripts, BackendUrlAndFallbackCheck) {
  Js js;
  // window must exist before backend_url_script runs, since the script sets its globals on it.
  js.eval("var window = { location: { href: 'zv://app/' } };");
  js.eval(backend_url_script("http://127.0.0.1:4711"));
  EXPECT_EQ(js.eval("window.__ZV_BACKEND_URL"), "http://127.0.0.1:4711");
  EXPECT_EQ(js.eval("window.__ZV_IS_DESKTOP === true"), "true");

  // A body with elements stays; an empty body goes to the backend's own page.
  js.eval("var document = { querySelector: function () { return {}; }, body: { children: [1] } };");
  js.eval(fallback_check_script("http://127.0.0.1:4711"));
  EXPECT_EQ(js.eval("window.location.href"), "zv://app/");
  js.eval("document = { querySelector: function () { return null; }, body: null };");
  js.eval(fallback_check_script("http://127.0.0.1:4711"));
  // With nothing found and no body, the script sends the window to the backend URL, with ?backend=
  // carrying the same URL.
  EXPECT_EQ(js.eval("window.location.href"), "http://127.0.0.1:4711/?backend=http://127.0.0.1:4711");
}

}  // namespace
}  // namespace zv
