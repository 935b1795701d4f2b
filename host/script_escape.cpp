#include "script_escape.hpp"

#include <nlohmann/json.hpp>

namespace zv {

std::string js_string(std::string_view text) {
  // A JSON string is a valid JavaScript string literal; U+2028/U+2029 are
  // legal inside string literals since ES2019, which WebKit implements.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zv
