// The host in a real window under Xvfb (run through xvfb-run, one test per
// process). The host is started as a child process with the fake backend; the
// test page reports through a test command, the fake backend records requests,
// and the window is closed the way a window manager does it.
#include <filesystem>

#include <gtest/gtest.h>

#include "host_process.hpp"
#include "x11_window.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Closes the window like a window manager and waits for the host to end.
std::optional<int> close_and_wait(test::HostProcess& host) {
  if (!test::wait_until([] { return test::request_close("Zentavo"); }, 10s)) return std::nullopt;
  return host.wait_for_exit();
}

TEST(Window, TestPageReachesHostAndBackendAndKeepsStorageAcrossRestart) {
  test::TempDir dir;
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"SPDLOG_LEVEL", "info"}});
  ASSERT_TRUE(host.wait_for_report("run2", 40s)) << host.log() << host.all_reports();
  ASSERT_TRUE(host.reports("failure").empty()) << host.reports("failure")[0];

  auto globals = host.reports("globals").at(0);
  const std::string url = globals["url"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_EQ(globals["desktop"], true);
  EXPECT_EQ(globals["origin"], "zv://app");
  EXPECT_EQ(globals["href"], "zv://app/");

  EXPECT_EQ(host.reports("get_backend_url").at(0), json({{"ok", true}, {"value", url}}));
  EXPECT_EQ(host.reports("unknown").at(0), json({{"ok", false}, {"error", "Unbekannter Befehl: no_such_command"}}));
  auto shell = host.reports("shell_file").at(0);
  EXPECT_EQ(shell["ok"], false);
  EXPECT_EQ(shell["error"], "Dieser Link darf nicht geöffnet werden: file:///etc/passwd");

  auto worker = host.reports("worker").at(0);
  EXPECT_EQ(worker["worker"], json({{"ok", true}, {"value", {{"echo", "ä\"\\</b>'"}, {"on_worker", true}}}}));
  EXPECT_EQ(worker["events"], json({{{"event", "test-progress"}, {"payload", {{"step", 1}}}},
                                    {{"event", "test-progress"}, {"payload", {{"step", 2}, {"text", "</script>'\""}}}}}));

  // Every request comes from the content origin; the backend's cookie goes back
  // with the next credentialed request, and after the restart from the cookie store.
  std::map<std::string, json> by_path;
  for (auto& request : host.requests()) {
    EXPECT_EQ(request["origin"], "zv://app") << request;
    by_path[request["method"].get<std::string>() + " " + request["path"].get<std::string>()] = request;
  }
  ASSERT_TRUE(by_path.count("GET /api/test/echo?run=1")) << host.requests().size();
  EXPECT_EQ(by_path["GET /api/test/echo?run=1"]["cookie"], "zv_test=keks42");
  EXPECT_TRUE(by_path.count("OPTIONS /api/test/json")) << "JSON body needs a preflight";
  EXPECT_EQ(by_path["POST /api/test/json"]["body"], json({{"preflight", true}}));
  EXPECT_FALSE(by_path.count("GET /?backend=" + url)) << "no fallback to the backend's page";

  // The restart ran the same executable again: a new backend, the old one ended.
  auto pids = host.backend_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_FALSE(test::process_running(pids[0]));
  auto second = host.reports("run2").at(0);
  EXPECT_EQ(second["stored"], "erster Lauf");
  EXPECT_NE(second["url"], url);
  EXPECT_EQ(by_path["GET /api/test/echo?run=2"]["cookie"], "zv_test=keks42");
  EXPECT_TRUE(fs::is_directory(dir / "data/de.zentavo.desktop"));

  EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
  EXPECT_FALSE(test::process_running(pids[1]));
  auto log = host.log();
  EXPECT_NE(log.find("Starte Backend: " ZV_TEST_FAKE_BACKEND " (port "), std::string::npos) << log;
  EXPECT_NE(log.find("Backend bereit"), std::string::npos) << log;
  EXPECT_NE(log.find("Beende Backend-Prozess"), std::string::npos) << log;
}

TEST(Window, FailingBackendShowsTheErrorPage) {
  test::TempDir dir;
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"ZV_PYTHON", "/nicht/vorhanden/python3"}});
  ASSERT_TRUE(host.wait_for_report("error_page")) << host.log();
  auto page = host.reports("error_page").at(0);
  EXPECT_EQ(page["h1"], "Backend konnte nicht gestartet werden");
  EXPECT_EQ(page["pre"], "Backend-Start fehlgeschlagen: No such file or directory");
  EXPECT_EQ(page["bodyChildren"], 1);
  EXPECT_NE(host.log().find("Backend-Start fehlgeschlagen: Backend-Start fehlgeschlagen: No such file or directory"),
            std::string::npos)
      << host.log();
  EXPECT_EQ(close_and_wait(host), std::optional<int>(0)) << "the window stays usable for closing";
}

TEST(Window, EmptyPageFallsBackToTheBackendsPageWhichGetsNoCommands) {
  test::TempDir dir;
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"ZV_FAKE_SCENARIO", "fallback"}});
  auto fallback_report = [&]() -> std::optional<json> {
    for (auto& request : host.requests()) {
      if (request["path"] == "/api/test/report") return request;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(test::wait_until([&] { return fallback_report().has_value(); }, 20s)) << host.log();
  auto report = *fallback_report();
  std::string url = test::read_json_lines(dir / "backend.jsonl").at(0)["argv"][6];
  url = "http://127.0.0.1:" + url;
  bool navigated = false;
  for (auto& request : host.requests()) navigated |= request["path"] == "/?backend=" + url;
  EXPECT_TRUE(navigated) << "window sent to <backend URL>/?backend=<backend URL>";
  EXPECT_EQ(report["origin"], url) << "the backend's page runs on the backend's origin";
  EXPECT_EQ(report["body"], json({{"bridge", true}, {"ok", false},
                                  {"error", "Befehl get_backend_url ist für diese Seite nicht erlaubt"}}));
  EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
}

TEST(Window, EmbeddedPageTalksToTheBackendAndClosingEndsIt) {
  test::TempDir dir;
  test::HostProcess host(ZV_TEST_REAL_HOST, dir.path(), {});
  ASSERT_TRUE(test::wait_until([&] { return !host.requests().empty(); }, 20s)) << host.log();
  std::this_thread::sleep_for(2500ms);  // past the 2-second fallback check
  auto requests = host.requests();
  for (auto& request : requests) {
    EXPECT_EQ(request["origin"], "zv://app") << request;
    EXPECT_FALSE(request["path"].get<std::string>().starts_with("/?backend=")) << "page did not render";
  }
  auto facts = test::window_facts("Zentavo");
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(std::make_pair(facts->width, facts->height), std::make_pair(1400, 900));
  EXPECT_EQ(std::make_pair(facts->min_width, facts->min_height), std::make_pair(1024, 700));
  EXPECT_EQ(std::make_pair(facts->icon_width, facts->icon_height), std::make_pair(512, 512));

  auto pids = host.backend_pids();
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(test::process_running(pids[0]));
  EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
  EXPECT_FALSE(test::process_running(pids[0]));
  EXPECT_EQ(host.log().find("[info]"), std::string::npos) << "without SPDLOG_LEVEL only errors are written";
}

}  // namespace
}  // namespace zv
