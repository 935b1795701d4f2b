#pragma once
// Build stamps of the form YYYYMMDD-HHMM; a newer build is one whose stamp sorts higher.
#include <string_view>

namespace zv::update {

inline constexpr std::string_view current_version = "20260509-1743";

// Byte-wise comparison: the first differing byte decides, and when one stamp is a
// prefix of the other the longer one is newer. Nothing is read as a date or number.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace zv::update
