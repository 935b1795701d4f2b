/*
 * Checks the web build embedded in the host. The table must be sorted by key and hold each file
 * under ZV_TEST_FRONTEND_DIR byte for byte. Request paths must resolve either to a file or to the
 * /index.html shell. Content types must follow the file suffix, and every .js entry must be served
 * as script.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "web_content.hpp"

namespace zv::web_content {
namespace {

TEST(WebContent, TableIsSortedAndHoldsEveryFileOfTheWebBuildUnchanged) {
  auto entries = table();
  ASSERT_FALSE(entries.empty());
  // The order is checked with string_view comparison, that is plain byte order of the keys.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::string_view(a.key) < std::string_view(b.key);
  }));

  size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(ZV_TEST_FRONTEND_DIR)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // A key is the path relative to the build folder with forward slashes and a leading slash. For
    // example, _app/version.json under the folder becomes /_app/version.json.
    std::string key = "/" + std::filesystem::relative(item.path(), ZV_TEST_FRONTEND_DIR).generic_string();
    auto bytes = lookup(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, test::read_text(item.path().string())) << key;
  }
  // Every file was found, and the counts are equal, so the table holds no entries beyond the
  // build's files.
  EXPECT_EQ(files, entries.size());
  EXPECT_FALSE(lookup("/does-not-exist.js").has_value());
}

TEST(WebContent, RequestPathsResolveToFilesOrThePageShell) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // A path with no file of its own resolves to the page shell, so client-side routes such as
  // /login load index.html. /api/health does too, since the embedded content holds no such file.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/login", "/index.html", "text/html"},
      {"/dashboard/transfer/history", "/index.html", "text/html"},
      {"/api/health", "/index.html", "text/html"},
      {"/_app/version.json", "/_app/version.json", "application/json"},
  };
  auto shell = lookup("/index.html");
  ASSERT_TRUE(shell.has_value());
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_key(c.path), std::optional<std::string>(c.key)) << c.path;
    auto document = serve(c.path);
    ASSERT_TRUE(document.has_value()) << c.path;
    EXPECT_EQ(document->content_type, c.type) << c.path;
    if (std::string_view(c.key) == "/index.html") {
      EXPECT_EQ(document->bytes, *shell) << c.path;
    }
  }
  // The served version.json must parse as a JSON object with a string version field.
  auto version = nlohmann::json::parse(serve("/_app/version.json")->bytes);
  EXPECT_TRUE(version.is_object() && version["version"].is_string());
}

TEST(WebContent, ScriptsAndStylesGetTheirContentTypes) {
  EXPECT_EQ(content_type_for("/_app/immutable/entry/start.abc.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/_app/immutable/assets/0.abc.css"), "text/css");
  EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
  // A path without a suffix gets application/octet-stream.
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
  // Each table key ending in .js must also be served as text/javascript, not only the sample path
  // above.
  for (const auto& entry : table()) {
    std::string_view key(entry.key);
    if (key.ends_with(".js")) {
      EXPECT_EQ(serve(key)->content_type, "text/javascript") << key;
    }
  }
}

}  // namespace
}  // namespace zv::web_content
