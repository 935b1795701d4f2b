#include "update/version.hpp"

namespace zv::update {

bool is_newer_version(std::string_view candidate, std::string_view current) {
  // char_traits<char> compares as unsigned char, like memcmp, and a proper
  // prefix sorts first: exactly the byte order the stamps are published in.
  return candidate.compare(current) > 0;
}

}  // namespace zv::update
