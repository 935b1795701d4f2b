#pragma once
// Every piece of text that is spliced into a script or into markup passes
// through one of these functions, so a quote, backslash or tag in the text can
// never change what the script does.
#include <string>
#include <string_view>

namespace zv {

// A complete JavaScript string literal (double-quoted) holding `text`.
// Invalid UTF-8 is replaced by U+FFFD instead of failing.
std::string js_string(std::string_view text);

// `text` with &, <, >, " and ' replaced by character references.
std::string html_escape(std::string_view text);

}  // namespace zv
