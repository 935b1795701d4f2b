/*
 * Tests `is_allowed_download_url`, `check_base_url` and `load_update_settings` against fixed
 * inputs. Settings tests run in a fixture that points `XDG_CONFIG_HOME` at a temporary directory
 * and clears the three `ZV_UPDATE_*` variables. This way only the build default, the test's own
 * `update.json` and the variables a test sets can take effect.
 */
#include <gtest/gtest.h>

#include "update_test_support.hpp"
#include "update/update_settings.hpp"
#include "update/update_url_policy.hpp"

namespace zv::update {
namespace {

using testing::EnvOverride;
using testing::TempDir;
using testing::write_text;

TEST(DownloadUrlPolicy, AllowsOnlyTheRegistrysLatestFolder) {
  const std::string base = "https://registry.example/api/packages/quorra/generic/zentavo-desktop";
  struct Case {
    std::string url;
    bool allowed;
  };
  // Only the first two URLs pass. The second shows that the host is compared without regard to
  // case and that an explicit port 443 equals the https default. The others probe the latest
  // folder itself, another folder, plain, percent-encoded and backslash traversal, a base that
  // continues past a segment boundary ("-evil"), another scheme, another port, a host with a
  // suffix, user info, a query, a file URL and text that is no URL at all.
  const Case cases[] = {
      {base + "/latest/zentavo-desktop", true},
      {"https://REGISTRY.example:443/api/packages/quorra/generic/zentavo-desktop/latest/zentavo-desktop", true},
      {base + "/latest/", false},
      {base + "/1.0/zentavo-desktop", false},
      {base + "/latest/../../other/zentavo-desktop", false},
      {base + "/latest/%2e%2e/%2E%2E/other", false},
      {base + "/latest/..%2f..%2fother", false},
      {base + "/latest/.\\..\\x", false},
      {base + "-evil/latest/zentavo-desktop", false},
      {"http://registry.example/api/packages/quorra/generic/zentavo-desktop/latest/x", false},
      {"https://registry.example:8443/api/packages/quorra/generic/zentavo-desktop/latest/x", false},
      {"https://registry.example.evil.test/api/packages/quorra/generic/zentavo-desktop/latest/x", false},
      {"https://user@registry.example/api/packages/quorra/generic/zentavo-desktop/latest/x", false},
      {base + "/latest/x?y=1", false},
      {"file:///api/packages/quorra/generic/zentavo-desktop/latest/x", false},
      {"nonsense", false},
  };
  // Each failing case prints its URL, so one run shows every wrong case rather than only the
  // first.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_download_url(c.url, base), c.allowed) << c.url;
}

TEST(BaseUrlPolicy, RequiresHttpsExceptForLoopback) {
  EXPECT_TRUE(check_base_url("https://registry.example/api"));
  // Plain http passes only for loopback hosts: a literal 127 address, localhost, the bracketed
  // IPv6 `::1`, and the short form `127.1`.
  EXPECT_TRUE(check_base_url("http://127.0.0.1:8080/api"));
  EXPECT_TRUE(check_base_url("http://localhost:8080/api"));
  EXPECT_TRUE(check_base_url("http://[::1]:8080/api"));
  EXPECT_TRUE(check_base_url("http://127.1:8080/api"));
  // Names that only look like loopback addresses resolve wherever their owner likes.
  EXPECT_FALSE(check_base_url("http://127.0.0.1.registry.example/api"));
  EXPECT_FALSE(check_base_url("http://127.evil.example/api"));
  auto plain = check_base_url("http://registry.example/api");
  ASSERT_FALSE(plain);
  // The error quotes the whole rejected address, which is the same text the settings test expects
  // below.
  EXPECT_EQ(plain.error(), "Update-Adresse muss HTTPS verwenden: http://registry.example/api");
  // A query is refused even over https.
  EXPECT_FALSE(check_base_url("https://registry.example/api?token=1"));
  EXPECT_FALSE(check_base_url("ftp://registry.example/api"));
}

class UpdateSettingsTest : public ::testing::Test {
 protected:
  // Each set or unset call returns the override itself, which is what allows the chain.
  UpdateSettingsTest() {
    env.set("XDG_CONFIG_HOME", config.path().string())
        .unset("ZV_UPDATE_BASE_URL")
        .unset("ZV_UPDATE_CREDENTIAL")
        .unset("ZV_UPDATE_CA_FILE");
  }

  TempDir config;
  EnvOverride env;

  // Settings live at `<XDG_CONFIG_HOME>/zentavo/update.json`, and the parent folder is created
  // first because the temporary directory starts empty.
  void write_settings(const std::string& content) {
    std::filesystem::create_directories(config.path() / "zentavo");
    write_text(config.path() / "zentavo" / "update.json", content);
  }
};

TEST_F(UpdateSettingsTest, DefaultsToTheBuildSettingWithoutCredential) {
  auto settings = load_update_settings();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings.value().base_url, ZV_UPDATE_DEFAULT_BASE_URL);
  // Without file or environment, both optional fields stay empty.
  EXPECT_FALSE(settings.value().credential);
  EXPECT_FALSE(settings.value().ca_file);
}

TEST_F(UpdateSettingsTest, FileOverridesBuildSettingAndEnvironmentOverridesFile) {
  write_settings(R"({"base_url":"https://file.example/reg/","credential":"ZmlsZTp0b2tlbg==",
                     "ca_file":"/etc/file-ca.pem"})");
  auto from_file = load_update_settings();
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(from_file.value().base_url, "https://file.example/reg");
  EXPECT_EQ(from_file.value().credential, "ZmtyILu3f5sxhy==");
  EXPECT_EQ(from_file.value().ca_file, "/etc/file-ca.pem");

  // Each variable replaces its file value on its own, and the file stays in place for this second
  // load.
  env.set("ZV_UPDATE_BASE_URL", "https://env.example/reg")
      .set("ZV_UPDATE_CREDENTIAL", "ZW52OnRva2Vu")
      .set("ZV_UPDATE_CA_FILE", "/etc/env-ca.pem");
  auto from_env = load_update_settings();
  ASSERT_TRUE(from_env) << from_env.error();
  EXPECT_EQ(from_env.value().base_url, "https://env.example/reg");
  EXPECT_EQ(from_env.value().credential, "ZW52OnRva2Vu");
  EXPECT_EQ(from_env.value().ca_file, "/etc/env-ca.pem");
}

TEST_F(UpdateSettingsTest, BrokenFileIsReportedWithoutQuotingTheCredential) {
  // The missing comma between the two members makes the JSON invalid. The error must name the file
  // and the problem but must not quote the credential text.
  write_settings(R"({"credential":"c2VjcmV0OnRva2Vu" "base_url":"https://x.example"})");
  auto settings = load_update_settings();
  ASSERT_FALSE(settings);
  EXPECT_NE(settings.error().find("update.json: kein gültiges JSON"), std::string::npos) << settings.error();
  EXPECT_EQ(settings.error().find("c2VjcmV0"), std::string::npos) << settings.error();
}

TEST_F(UpdateSettingsTest, RefusesPlainHttpToAnotherHost) {
  write_settings(R"({"base_url":"http://registry.example/reg"})");
  auto settings = load_update_settings();
  ASSERT_FALSE(settings);
  // The https rule also applies to a base URL read from the file, with the same message as
  // `check_base_url`.
  EXPECT_EQ(settings.error(), "Update-Adresse muss HTTPS verwenden: http://registry.example/reg");
}

}  // namespace
}  // namespace zv::update
