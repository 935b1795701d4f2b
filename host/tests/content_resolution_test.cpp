// Resolution order against the test page's table, which holds /index.html,
// /hilfe.html and /bereich/index.html.
#include <gtest/gtest.h>

#include "web_content.hpp"

namespace zv::web_content {
namespace {

TEST(ContentResolution, CandidatesAreTriedInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"/hilfe.html", "/hilfe.html"},
      {"/hilfe", "/hilfe.html"},
      {"/bereich", "/bereich/index.html"},
      {"/bereich/index.html", "/bereich/index.html"},
      {"/bereich/", "/index.html"},  // "bereich/" + ".html" and "/index.html" with a double slash are no keys
      {"/unbekannt/tief", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    EXPECT_EQ(resolve_key(path), std::optional<std::string>(key)) << path;
  }
  EXPECT_NE(serve("/hilfe")->bytes.find("<title>Hilfe</title>"), std::string::npos);
}

}  // namespace
}  // namespace zv::web_content
