#pragma once
// The system's own text for an error number, the form in which file-system
// failures of the update service reach the page.
#include <string>
#include <system_error>

namespace zv::update {

inline std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

inline std::string os_error_text(const std::error_code& error) {
  return os_error_text(error.value());
}

}  // namespace zv::update
