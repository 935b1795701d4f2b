/*
 * Tests UpdateService's update check and download against a TLS registry server that is started
 * once for the suite. Before each test the server's request log is cleared and TMPDIR is pointed
 * at a fresh directory. Routes collect in the `routes` member and are sent with set_routes. The
 * tests cover manifest handling and its error messages, a download streamed through the digest
 * with throttled progress, file and directory modes, and when the credential is sent. They also
 * cover the refusal of download addresses outside the registry and of linked or foreign-owned
 * download paths.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "update_test_support.hpp"
#include "update/os_error.hpp"
#include "update/sha256.hpp"
#include "update/update_service.hpp"

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RegistryServer;
using testing::sha256_of;
using testing::EnvOverride;
using testing::TempDir;

using testing::registry_path;

// The expected digest is passed in upper case, so the digest comparison must ignore case.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// `extra` is spliced in just before the closing brace, so it must begin with a comma, e.g.
// R"(,"notes":"x")".
std::string manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","filename":"zentavo-desktop","sha256":"abc")" + extra + "}";
}

// Known answers, so the tests' own expected digests cannot share a fault with the service.
TEST(Sha256, MatchesPublishedDigestsAcrossPieces) {
  EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Hashing "a" and then "bc" must give the known digest of "abc", which shows that update()
  // continues the same digest.
  Sha256 pieces;
  pieces.update(std::string("a"));
  pieces.update(std::string("bc"));
  EXPECT_EQ(pieces.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  // The server serves TLS, and service() passes its ca_file so that the self-signed certificate
  // verifies.
  static void SetUpTestSuite() { server = new RegistryServer(true); }
  static void TearDownTestSuite() { delete server; }
  // Clearing the log means the request counts in SendsTheCredentialOnlyWhenConfigured see only
  // that test's requests.
  void SetUp() override {
    server->clear_requests();
    env.set("TMPDIR", tmp.path().string());
  }

  std::string base() const { return server->url(registry_path); }
  std::string latest(const std::string& name) const { return registry_path + "/latest/" + name; }

  // Each call builds a new service, and the settings lambda captures the optional credential by
  // value.
  UpdateService service(std::optional<std::string> credential = std::nullopt) {
    return UpdateService([this, credential] {
      return Result<UpdateSettings>(UpdateSettings{base(), credential, server->ca_file()});
    });
  }

  // Puts a file of the given size behind /latest/<name> and returns its content.
  std::string publish(const std::string& name, std::size_t size, bool content_length = true) {
    std::string data(size, '\0');
    // The bytes vary with position, so a block written in the wrong place changes the content and
    // its digest.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) % 251);
    testing::write_text(server->root() / name, data);
    // The whole accumulated map is sent, so routes added earlier in the same test are included.
    routes[latest(name)] = {{"body_file", name}, {"content_length", content_length}};
    server->set_routes(routes);
    return data;
  }

  // download_update is expected to write to TMPDIR/zentavo-update/zentavo-desktop.new.
  fs::path download_file() const { return tmp.path() / "zentavo-update" / "zentavo-desktop.new"; }

  static RegistryServer* server;
  json routes = json::object();
  TempDir tmp;
  EnvOverride env;
};

RegistryServer* UpdateServiceTest::server = nullptr;

TEST_F(UpdateServiceTest, CheckReportsANewerBuildWithItsDownloadAddress) {
  // The extra manifest keys do not appear in the output, and a missing "notes" becomes "".
  routes[latest("update.json")] = {{"body", manifest("20260601-0900", R"(,"released_at":"x","mirror":1)")}};
  server->set_routes(routes);
  auto result = service().check_for_update();
  ASSERT_TRUE(result) << result.error();
  // download_url is built from the base address plus "/latest/" and the manifest's filename.
  EXPECT_EQ(to_json(result.value()).dump(),
            R"({"available":true,"current":"20260509-1743","latest":"20260601-0900","notes":"",)"
            R"("download_url":")" + base() + R"(/latest/zentavo-desktop","sha256":"abc","message":null})");
}

TEST_F(UpdateServiceTest, CheckReportsTheRunningBuildAsUpToDate) {
  routes[latest("update.json")] = {{"body", manifest("20260509-1743", R"(,"notes":"Fehlerbehebungen")")}};
  server->set_routes(routes);
  auto result = service().check_for_update();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result.value().available);
  EXPECT_EQ(result.value().notes, "Fehlerbehebungen");
}

TEST_F(UpdateServiceTest, CheckFailuresCarryTheirMessages) {
  struct Case {
    json route;
    std::string expected_prefix;
  };
  const std::string manifest_url = base() + "/latest/update.json";
  // A missing route gives 404, and 404 and 500 come from http_get. The statuses 204 and 203 get
  // their own message even when the body is a valid manifest. Only prefixes are compared because
  // the parse error continues with the JSON library's text.
  const Case cases[] = {
      {json(nullptr), "HTTP-Fehler: " + manifest_url + ": HTTP-Status 404"},
      {{{"status", 500}, {"body", "kaputt"}}, "HTTP-Fehler: " + manifest_url + ": HTTP-Status 500"},
      {{{"status", 204}}, "Update-Server: HTTP 204"},
      {{{"status", 203}, {"body", manifest("20260601-0900")}}, "Update-Server: HTTP 203"},
      {{{"body", "<html>"}}, "Manifest-Parse: [json.exception.parse_error"},
      {{{"body", R"({"version":"2","sha256":"s"})"}}, "Manifest-Parse: Pflichtfeld \"filename\" fehlt"},
  };
  for (const auto& c : cases) {
    routes = json::object();
    if (!c.route.is_null()) routes[latest("update.json")] = c.route;
    server->set_routes(routes);
    auto result = service().check_for_update();
    ASSERT_FALSE(result) << c.route;
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(result.error().rfind(c.expected_prefix, 0), 0u) << result.error();
  }
}

TEST_F(UpdateServiceTest, TransportFailuresNameTheAddress) {
  // A certificate nobody trusts.
  UpdateService untrusted([this] { return Result<UpdateSettings>(UpdateSettings{base(), {}, {}}); });
  auto tls = untrusted.check_for_update();
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().rfind("HTTP-Fehler: " + base() + "/latest/update.json: ", 0), 0u) << tls.error();

  // A body that stops coming: the 15 s time-out covers reading the body too.
  routes[latest("update.json")] = {{"body", manifest("20260601-0900")}, {"stall_after", 10}};
  server->set_routes(routes);
  auto stalled = service().check_for_update();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().rfind("HTTP-Fehler: ", 0), 0u) << stalled.error();
  EXPECT_NE(stalled.error().find("timed out"), std::string::npos) << stalled.error();
}

TEST_F(UpdateServiceTest, DownloadStreamsBlocksThroughTheDigestWithProgress) {
  // The size is 196708 bytes, three full 64 KiB blocks plus 100 bytes. The first report is at
  // 65536 and the last at 196708, with at most two in between, hence 2 to 4 events.
  const std::size_t size = 3 * 65536 + 100;
  const std::string data = publish("zentavo-desktop", size);
  std::vector<UpdateProgress> events;
  auto path = service().download_update(base() + "/latest/zentavo-desktop", upper(sha256_of(data)),
                                        [&](const UpdateProgress& p) { events.push_back(p); });
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path.value(), download_file().string());
  EXPECT_EQ(testing::read_text(download_file()), data);

  // The first block is reported at once and the whole size at the end; blocks in
  // between only when 100 ms passed since the last report (how many depends on speed).
  ASSERT_GE(events.size(), 2u);
  ASSERT_LE(events.size(), 4u);
  EXPECT_EQ(events.front().downloaded, 65536u);
  EXPECT_EQ(events.back().downloaded, size);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
    // Every report falls on a block boundary, except the final one, which carries the whole size.
    EXPECT_EQ(events[i].downloaded % 65536 == 0 || events[i].downloaded == size, true) << events[i].downloaded;
    EXPECT_EQ(events[i].total, size);
  }
  struct stat file {}, directory {};
  ASSERT_EQ(::stat(download_file().c_str(), &file), 0);
  ASSERT_EQ(::stat(download_file().parent_path().c_str(), &directory), 0);
  // The downloaded build is executable (0755), while its directory stays private to the owner
  // (0700).
  EXPECT_EQ(file.st_mode & 07777, 0755u);
  EXPECT_EQ(directory.st_mode & 07777, 0700u);
}

TEST_F(UpdateServiceTest, DownloadWithoutContentLengthReportsTotalZero) {
  // 70000 bytes is one 65536-byte block plus 4464 bytes. The first report passes the throttle and
  // the final one is sent anyway, so there are exactly two events, both with total 0 because no
  // Content-Length is sent.
  const std::string data = publish("zentavo-desktop", 70000, false);
  std::vector<UpdateProgress> events;
  auto path = service().download_update(base() + "/latest/zentavo-desktop", sha256_of(data),
                                        [&](const UpdateProgress& p) { events.push_back(p); });
  ASSERT_TRUE(path) << path.error();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].downloaded, 70000u);
  for (const auto& event : events) EXPECT_EQ(event.total, 0u);
}

TEST_F(UpdateServiceTest, DigestMismatchDeletesTheFileAndQuotesTheExpectedValue) {
  const std::string data = publish("zentavo-desktop", 1000);
  // The expected value has leading spaces and upper case, and the error quotes it exactly as it
  // was given.
  const std::string expected = "  DEADBEEF";
  auto path = service().download_update(base() + "/latest/zentavo-desktop", expected, {});
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "SHA256-Mismatch: erwartet   DEADBEEF, berechnet " + sha256_of(data));
  EXPECT_FALSE(fs::exists(download_file()));
}

TEST_F(UpdateServiceTest, DownloadFailuresCarryTheirMessages) {
  routes[latest("gone")] = {{"status", 410}};
  routes[latest("empty")] = {{"status", 204}};
  server->set_routes(routes);
  // An empty expected digest is enough here because the HTTP status ends the download before any
  // hashing.
  auto gone = service().download_update(base() + "/latest/gone", "", {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "HTTP-Fehler: " + base() + "/latest/gone: HTTP-Status 410");
  auto empty = service().download_update(base() + "/latest/empty", "", {});
  ASSERT_FALSE(empty);
  // A 204 reply to a download gets its own message instead of the "HTTP-Fehler" form.
  EXPECT_EQ(empty.error(), "Download HTTP 204");
}

TEST_F(UpdateServiceTest, ABrokenOffDownloadLeavesNoPartialFileAndALeftoverIsReplaced) {
  const std::string data = publish("zentavo-desktop", 300000);
  // The connection is closed after 200000 of the 300000 bytes, so a transport error must remove
  // the partial file.
  routes[latest("broken")] = {{"body_file", "zentavo-desktop"}, {"close_after", 200000}};
  server->set_routes(routes);
  auto broken = service().download_update(base() + "/latest/broken", sha256_of(data), {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("HTTP-Fehler: " + base() + "/latest/broken: ", 0), 0u) << broken.error();
  EXPECT_FALSE(fs::exists(download_file()));

  // A longer file left from before leaves no tail in the new download.
  testing::write_text(download_file(), std::string(400000, 'x'));
  ASSERT_TRUE(service().download_update(base() + "/latest/zentavo-desktop", sha256_of(data), {}));
  EXPECT_EQ(testing::read_text(download_file()), data);
}

TEST_F(UpdateServiceTest, SendsTheCredentialOnlyWhenConfigured) {
  routes[latest("update.json")] = {{"body", manifest("20260601-0900")}};
  server->set_routes(routes);
  const std::string data = publish("zentavo-desktop", 10);
  // Two calls send the credential and one does not, giving one request each, and only the first
  // two carry the Basic header.
  ASSERT_TRUE(service("dXNlcjp0b2tlbg==").check_for_update());
  ASSERT_TRUE(service("dXNlcjp0b2tlbg==").download_update(base() + "/latest/zentavo-desktop", sha256_of(data), {}));
  ASSERT_TRUE(service().check_for_update());

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["authorization"], "Basic dXNlcjp0b2tlbg==");
  EXPECT_EQ(requests[1]["authorization"], "Basic dXNlcjp0b2tlbg==");
  EXPECT_TRUE(requests[2]["authorization"].is_null());
}

TEST_F(UpdateServiceTest, RefusesDownloadsOutsideTheRegistryWithoutAsking) {
  publish("zentavo-desktop", 10);
  // The refused addresses are another path on the same server, a path that climbs out of the
  // registry with "..", and another host. None of them may cause a request, not even one with the
  // credential.
  const std::string refused[] = {
      server->url("/elsewhere/zentavo-desktop"),
      base() + "/latest/../../../elsewhere",
      "https://127.0.0.2:1" + registry_path + "/latest/zentavo-desktop",
  };
  for (const auto& url : refused) {
    auto path = service("dXNlcjp0b2tlbg==").download_update(url, "", {});
    ASSERT_FALSE(path) << url;
    EXPECT_EQ(path.error(), "Download-URL nicht erlaubt");
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateServiceTest, RefusesADownloadDirectoryThatIsALinkOrBelongsToSomeoneElse) {
  const std::string data = publish("zentavo-desktop", 10);
  TempDir elsewhere;
  // With a symlink in place of the directory, nothing may be written into the directory it points
  // to.
  fs::create_directory_symlink(elsewhere.path(), tmp.path() / "zentavo-update");
  auto linked = service().download_update(base() + "/latest/zentavo-desktop", sha256_of(data), {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), os_error_text(ENOTDIR));  // what open(O_NOFOLLOW | O_DIRECTORY) says
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(tmp.path() / "zentavo-update");
  fs::create_directory(tmp.path() / "zentavo-update");
  // Only root can give the directory to another owner, and a directory the process does not own is
  // refused with EPERM.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((tmp.path() / "zentavo-update").c_str(), 65534, 65534), 0);
    auto foreign = service().download_update(base() + "/latest/zentavo-desktop", sha256_of(data), {});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), os_error_text(EPERM));
    EXPECT_FALSE(fs::exists(download_file()));
    // Ownership is given back so the rest of the test, and the removal of the temporary directory,
    // can use it.
    ASSERT_EQ(::chown((tmp.path() / "zentavo-update").c_str(), 0, 0), 0);
  }

  // A link planted where the file goes is not followed.
  testing::write_text(elsewhere.path() / "target", "unverändert");
  // A symlink at the file's own path is refused with ELOOP, and the file it points to keeps its
  // content.
  fs::create_symlink(elsewhere.path() / "target", download_file());
  auto planted = service().download_update(base() + "/latest/zentavo-desktop", sha256_of(data), {});
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(), os_error_text(ELOOP));
  EXPECT_EQ(testing::read_text(elsewhere.path() / "target"), "unverändert");
}

}  // namespace
}  // namespace zv::update
