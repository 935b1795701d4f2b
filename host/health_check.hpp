#pragma once
#include <cstdint>

namespace zv {

// One GET http://127.0.0.1:<port>/api/health with a 0.5 s limit for the whole
// request; true only for status 200.
bool backend_is_healthy(uint16_t port);

}  // namespace zv
