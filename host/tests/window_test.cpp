// The host in a real window under Xvfb (run through xvfb-run, one test per
// process). The host is started as a child process with the fake backend; the
// test page reports through a test command, the fake backend records requests,
// and the window is closed the way a window manager does it.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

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
  // request_close is polled for up to 10 s until it reports success. If it never succeeds, there
  // is no exit to wait for and nullopt comes back.
  if (!test::wait_until([] { return test::request_close("Zentavo"); }, 10s)) return std::nullopt;
  // A close that ends the host cleanly yields 0, which every test below expects.
  return host.wait_for_exit();
}

// SPDLOG_LEVEL=info so that the info lines checked at the end get written. The page reports run2
// only in the second run, after test_restart, so this one wait covers both runs.
TEST(Window, TestPageReachesHostAndBackendAndKeepsStorageAcrossRestart) {
  test::TempDir dir;
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"SPDLOG_LEVEL", "info"}});
  ASSERT_TRUE(host.wait_for_report("run2", 40s)) << host.log() << host.all_reports();
  // gtest builds the message only when the assertion fails, so [0] is read only when a failure
  // report exists, and it is printed as the reason.
  ASSERT_TRUE(host.reports("failure").empty()) << host.reports("failure")[0];

  auto globals = host.reports("globals").at(0);
  const std::string url = globals["url"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_EQ(globals["desktop"], true);
  EXPECT_EQ(globals["origin"], "zv://app");
  EXPECT_EQ(globals["href"], "zv://app/");

  // Command results reach the page as {ok, value} on success or {ok: false, error} on failure.
  EXPECT_EQ(host.reports("get_backend_url").at(0), json({{"ok", true}, {"value", url}}));
  EXPECT_EQ(host.reports("unknown").at(0), json({{"ok", false}, {"error", "Unbekannter Befehl: no_such_command"}}));
  // The shell-open command refuses a file: URL, the same rule host_helpers_test checks on the
  // filter directly.
  auto shell = host.reports("shell_file").at(0);
  EXPECT_EQ(shell["ok"], false);
  EXPECT_EQ(shell["error"], "Dieser Link darf nicht geöffnet werden: file:///etc/passwd");

  // test_worker runs under Dispatch::Worker. on_worker is true only off the main thread. The
  // echoed value mixes quotes, a backslash and markup to show the result reaches the page
  // unchanged, and both progress events arrive in order.
  auto worker = host.reports("worker").at(0);
  EXPECT_EQ(worker["worker"], json({{"ok", true}, {"value", {{"echo", "ä\"\\</b>'"}, {"on_worker", true}}}}));
  EXPECT_EQ(worker["events"], json({{{"event", "test-progress"}, {"payload", {{"step", 1}}}},
                                    {{"event", "test-progress"}, {"payload", {{"step", 2}, {"text", "</script>'\""}}}}}));

  // Every request comes from the content origin; the backend's cookie goes back
  // with the next credentialed request, and after the restart from the cookie store.
  std::map<std::string, json> by_path;
  // Requests are keyed by method and path. A later request with the same key replaces the earlier
  // one in by_path.
  for (auto& request : host.requests()) {
    EXPECT_EQ(request["origin"], "zv://app") << request;
    by_path[request["method"].get<std::string>() + " " + request["path"].get<std::string>()] = request;
  }
  // The run-1 echo carries the cookie the backend set earlier in the first run.
  ASSERT_TRUE(by_path.count("GET /api/test/echo?run=1")) << host.requests().size();
  EXPECT_EQ(by_path["GET /api/test/echo?run=1"]["cookie"], "zv_test=keks42");
  // A POST with a JSON content type is not a simple CORS request, so the engine must send an
  // OPTIONS preflight before it.
  EXPECT_TRUE(by_path.count("OPTIONS /api/test/json")) << "JSON body needs a preflight";
  EXPECT_EQ(by_path["POST /api/test/json"]["body"], json({{"preflight", true}}));
  // A request for /?backend=<url> would mean the fallback check took the page for empty.
  EXPECT_FALSE(by_path.count("GET /?backend=" + url)) << "no fallback to the backend's page";

  // The restart ran the same executable again: a new backend, the old one ended.
  auto pids = host.backend_pids();
  // One backend start per run, so two in all. The first backend must have ended with the restart.
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_FALSE(test::process_running(pids[0]));
  auto second = host.reports("run2").at(0);
  EXPECT_EQ(second["stored"], "erster Lauf");
  // Each run has its own backend URL. The value stored in the first run and the cookie still reach
  // the second run.
  EXPECT_NE(second["url"], url);
  EXPECT_EQ(by_path["GET /api/test/echo?run=2"]["cookie"], "zv_test=keks42");
  // The web view's data lands under XDG_DATA_HOME, which HostProcess points at dir/data.
  EXPECT_TRUE(fs::is_directory(dir / "data/de.zentavo.desktop"));

  EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
  // Closing the window ended the second backend as well.
  EXPECT_FALSE(test::process_running(pids[1]));
  auto log = host.log();
  // String literal concatenation puts the test backend path into the expected start line.
  EXPECT_NE(log.find("Starte Backend: " ZV_TEST_FAKE_BACKEND " (port "), std::string::npos) << log;
  EXPECT_NE(log.find("Backend bereit"), std::string::npos) << log;
  EXPECT_NE(log.find("Beende Backend-Prozess"), std::string::npos) << log;
}

// ZV_PYTHON names an interpreter that does not exist, so starting the backend fails.
TEST(Window, FailingBackendShowsTheErrorPage) {
  test::TempDir dir;
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"ZV_PYTHON", "/nicht/vorhanden/python3"}});
  ASSERT_TRUE(host.wait_for_report("error_page")) << host.log();
  auto page = host.reports("error_page").at(0);
  EXPECT_EQ(page["h1"], "Backend konnte nicht gestartet werden");
  // The page shows the spawn error once, while the log line below repeats the prefix twice.
  EXPECT_EQ(page["pre"], "Backend-Start fehlgeschlagen: No such file or directory");
  // One body child: the error markup replaced the whole body.
  EXPECT_EQ(page["bodyChildren"], 1);
  EXPECT_NE(host.log().find("Backend-Start fehlgeschlagen: Backend-Start fehlgeschlagen: No such file or directory"),
            std::string::npos)
      << host.log();
  // A reload does not hide the failure.
  ASSERT_TRUE(test::press_key("Zentavo", false, "F5"));
  // F5 reloads the page. The error page must be reported a second time and be identical to the
  // first.
  ASSERT_TRUE(test::wait_until([&] { return host.reports("error_page").size() >= 2; }, 10s)) << host.all_reports();
  EXPECT_EQ(host.reports("error_page")[1], page);
  EXPECT_EQ(close_and_wait(host), std::optional<int>(0)) << "the window stays usable for closing";
}

// In the fallback scenario the page stays empty, so the host's fallback check sends the window to
// the backend's own page.
TEST(Window, EmptyPageFallsBackToTheBackendsPageWhichGetsNoCommands) {
  test::TempDir dir;
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"ZV_FAKE_SCENARIO", "fallback"}});
  // The backend's page reports by a request to /api/test/report, not through a test command.
  auto fallback_report = [&]() -> std::optional<json> {
    for (auto& request : host.requests()) {
      if (request["path"] == "/api/test/report") return request;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(test::wait_until([&] { return fallback_report().has_value(); }, 20s)) << host.log();
  auto report = *fallback_report();
  // argv[6] of the first start record holds the port the host gave the backend. The URL is rebuilt
  // from it to match the window's target.
  std::string url = test::read_json_lines(dir / "backend.jsonl").at(0)["argv"][6];
  url = "http://127.0.0.1:" + url;
  bool navigated = false;
  // Any one request for /?backend=<url> proves the navigation happened.
  for (auto& request : host.requests()) navigated |= request["path"] == "/?backend=" + url;
  EXPECT_TRUE(navigated) << "window sent to <backend URL>/?backend=<backend URL>";
  EXPECT_EQ(report["origin"], url) << "the backend's page runs on the backend's origin";
  // The bridge exists on that page but refuses get_backend_url for its origin.
  EXPECT_EQ(report["body"], json({{"bridge", true}, {"ok", false},
                                  {"error", "Befehl get_backend_url ist für diese Seite nicht erlaubt"}}));
  EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
}

// The host built on the real page, with no overrides, so SPDLOG_LEVEL stays unset, as the last
// check needs.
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
  // The window with the app's title: its size, its minimum size and its icon size.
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
  // Without SPDLOG_LEVEL, no [info] line may reach host.log.
  EXPECT_EQ(host.log().find("[info]"), std::string::npos) << "without SPDLOG_LEVEL only errors are written";
}

// The host on the real page and the real backend from the venv, driven by
// drivers/real_page.js: it sets up a PIN, logs in, stores a bank and then loads
// /dashboard as a new document, which has no injected backend URL.
class RealPageHost {
 public:
  // Uses the real interpreter and backend folder, and ZV_TEST_DRIVER makes every page run
  // real_page.js.
  explicit RealPageHost(const test::TempDir& dir)
      : host(ZV_TEST_REALPAGE_HOST, dir.path(),
             {{"ZV_PYTHON", real_python()}, {"ZV_BACKEND_DIR", ZV_TEST_BACKEND_DIR},
              {"ZV_TEST_DRIVER", ZV_TEST_DRIVER_DIR "/real_page.js"}}) {}

  // ZV_VENV wins. Otherwise the venv lies under HOME/.cache, and with no HOME the path starts at
  // /.cache.
  static std::string real_python() {
    const char* venv = std::getenv("ZV_VENV");
    const char* home = std::getenv("HOME");
    return (venv ? std::string(venv) : std::string(home ? home : "") + "/.cache/zentavo/backend-venv") + "/bin/python";
  }

  // The latest view report of page load `loads` that matches `want`.
  std::optional<json> view(const std::function<bool(const json&)>& want) const {
    // Later matches replace earlier ones, so the newest matching view report is returned.
    std::optional<json> found;
    for (auto& view : host.reports("view")) {
      if (want(view)) found = view;
    }
    return found;
  }
  // A dashboard view of load `loads` counts only once its h1 and version are strings, that is once
  // the page filled them in.
  std::optional<json> dashboard(int loads) const {
    return view([loads](const json& v) {
      return v["loads"] == loads && v["path"] == "/dashboard" && v["h1"].is_string() && v["version"].is_string();
    });
  }
  // The first banks report sent during that load.
  std::optional<json> banks(int loads) const {
    for (auto& report : host.reports("banks")) {
      if (report["loads"] == loads) return report;
    }
    return std::nullopt;
  }

  test::HostProcess host;
};

TEST(Window, ReloadFindsTheBackendAgainAndKeepsSessionAndData) {
  test::TempDir dir;
  RealPageHost real(dir);
  ASSERT_TRUE(real.host.wait_for_report("seeded", 40s)) << real.host.log() << real.host.all_reports();
  // The backend URL at seeding time. Every later load must see the same one.
  const std::string url = real.host.reports("seeded").at(0)["url"];

  // Every later document: the page asked the host, the session and the stored bank are there.
  auto check_load = [&](int loads) {
    // Both the dashboard view and the banks list of this load must arrive within 20 s.
    ASSERT_TRUE(test::wait_until([&] { return real.dashboard(loads) && real.banks(loads); }, 20s))
        << loads << real.host.all_reports() << real.host.log();
    auto view = *real.dashboard(loads);
    EXPECT_EQ(view["url"], url);
    EXPECT_EQ(view["desktop"], true);
    EXPECT_EQ(view["version"].get<std::string>().find("Browser"), std::string::npos) << view;
    EXPECT_EQ(real.banks(loads)->at("names"), json({"Reload-Testbank"}));
  };
  // Load 2 is the /dashboard document the driver opens after seeding. F5 and Ctrl+R each start a
  // new document, which makes loads 3 and 4.
  check_load(2);
  ASSERT_TRUE(test::press_key("Zentavo", false, "F5"));
  check_load(3);
  ASSERT_TRUE(test::press_key("Zentavo", false, "r", {"ctrl"}));
  check_load(4);
  // No view of /login at any point means each reload kept the session.
  EXPECT_FALSE(real.view([](const json& v) { return v["path"] == "/login"; })) << "the session never got lost";
  EXPECT_TRUE(real.host.reports("failure").empty()) << real.host.all_reports();

  // The data folder the host created is private, and so is the database in it.
  struct stat folder {}, database {};
  // Both stats must succeed. Their modes are then masked down to the permission bits.
  ASSERT_EQ(stat((dir / "zv-data").c_str(), &folder), 0);
  ASSERT_EQ(stat((dir / "zv-data/zentavo.db").c_str(), &database), 0);
  // 0700 and 0600: only the owner may enter the folder or read and write the database.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(database.st_mode & 0777, 0600u);

  EXPECT_EQ(close_and_wait(real.host), std::optional<int>(0));
}

TEST(Window, CrashedBackendIsRestartedThePageGoesToLoginRepeatedCrashesShowTheErrorPage) {
  test::TempDir dir;
  RealPageHost real(dir);
  ASSERT_TRUE(test::wait_until([&] { return real.dashboard(2).has_value(); }, 40s))
      << real.host.log() << real.host.all_reports();
  // The host's own running child whose command line contains uvicorn is the backend, and exactly
  // one runs.
  auto backends = real.host.children_running("uvicorn");
  ASSERT_EQ(backends.size(), 1u);
  // killed remembers every pid already ended, so later polls pick only the newly started backend.
  std::set<int> killed = {backends[0]};
  ::kill(backends[0], SIGKILL);

  // Restarted on the same port; the old session is gone, so the page shows the login, without a reload.
  ASSERT_TRUE(test::wait_until([&] { return real.view([](const json& v) { return v["path"] == "/login"; }).has_value(); }, 20s))
      << real.host.log() << real.host.all_reports();
  // loads is still 2, so the page went to login without a new document. The URL is unchanged
  // because the restarted backend keeps its port.
  auto login = *real.view([](const json& v) { return v["path"] == "/login"; });
  EXPECT_EQ(login["loads"], 2);
  EXPECT_EQ(login["url"], real.dashboard(2)->at("url"));
  // The log names the signal that ended the backend, 9 for SIGKILL.
  EXPECT_NE(real.host.log().find("Backend-Prozess unerwartet beendet (Signal 9)"), std::string::npos) << real.host.log();

  // Three more crashes within the minute: the supervisor gives up and shows why.
  for (int crash = 0; crash < 3; ++crash) {
    // next becomes a running uvicorn child not killed yet. 0 means no new backend has started so
    // far.
    int next = 0;
    ASSERT_TRUE(test::wait_until(
        [&] {
          for (int pid : real.host.children_running("uvicorn")) {
            if (!killed.count(pid)) next = pid;
          }
          return next != 0;
        },
        20s))
        << real.host.log();
    killed.insert(next);
    ::kill(next, SIGKILL);
  }
  // After the fourth crash within 60 s, the page must show the error page heading.
  ASSERT_TRUE(test::wait_until(
      [&] { return real.view([](const json& v) { return v["h1"] == "Backend konnte nicht gestartet werden"; }).has_value(); },
      20s))
      << real.host.log() << real.host.all_reports();
  EXPECT_NE(real.host.log().find("Backend wird nicht mehr neu gestartet: Das Backend ist innerhalb von 60 Sekunden "
                                 "4-mal abgestürzt (zuletzt Signal 9)"),
            std::string::npos)
      << real.host.log();
  // A short pause, so that a fifth start, if one came late, would be seen.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(real.host.children_running("uvicorn").empty()) << "no fifth start";
  EXPECT_EQ(close_and_wait(real.host), std::optional<int>(0));
}

TEST(Window, DownloadsLandInTheDownloadFolderNeverOverwriteAndReachThePage) {
  test::TempDir dir;
  // HOME lives inside the test folder, so the download folder and the existing file are under the
  // test's control.
  const std::string home = dir / "home";
  std::filesystem::create_directories(home + "/Ablage");
  std::filesystem::create_directories(dir / "config");
  // user-dirs.dirs under XDG_CONFIG_HOME sets the download folder to HOME/Ablage. The existing
  // buchung-7.pdf forces a new name.
  std::ofstream(dir / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Ablage\"\n";
  std::ofstream(home + "/Ablage/buchung-7.pdf") << "alt";
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(),
                         {{"ZV_FAKE_SCENARIO", "download"}, {"HOME", home}, {"XDG_CONFIG_HOME", dir / "config"}});
  ASSERT_TRUE(host.wait_for_report("downloads", 40s)) << host.log() << host.all_reports();
  auto result = host.reports("downloads").at(0);
  auto events = result["events"];
  // Exactly two events: one download finished and one failed.
  ASSERT_EQ(events.size(), 2u) << result;
  // The name clash yields "buchung-7 (2).pdf". The event gives the id, the chosen name and the
  // folder.
  EXPECT_EQ(events[0], json({{"event", "download-finished"},
                             {"payload", {{"id", 1}, {"fileName", "buchung-7 (2).pdf"}, {"folder", home + "/Ablage"}}}}));
  EXPECT_EQ(test::read_text(home + "/Ablage/buchung-7 (2).pdf"), "%PDF-1.4 Buchungsbeleg");
  EXPECT_EQ(test::read_text(home + "/Ablage/buchung-7.pdf"), "alt") << "never overwritten";
  EXPECT_EQ(events[1]["event"], "download-failed");
  EXPECT_EQ(events[1]["payload"]["fileName"], "abbruch.pdf");
  EXPECT_FALSE(std::filesystem::exists(home + "/Ablage/abbruch.pdf")) << "no broken file left behind";
  EXPECT_FALSE(std::filesystem::exists(home + "/buchung-7.pdf")) << "nothing lands in the home folder";
  // A download id the host does not know is refused, and so is a call with no download given.
  EXPECT_EQ(result["unknownId"], json({{"ok", false}, {"error", "Dieser Download ist unbekannt"}}));
  EXPECT_EQ(result["byPath"], json({{"ok", false}, {"error", "Kein Download angegeben"}}));
  // Downloading must not navigate the page away.
  EXPECT_EQ(result["href"], "zv://app/") << "the page stays where it was";
  EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
}

TEST(Window, ScriptDialogsAreTheAppsOwnAndAnswerAsBefore) {
  test::TempDir dir;
  // LANG=C sets the locale the dialogs are shown in.
  test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"ZV_FAKE_SCENARIO", "dialogs"}, {"LANG", "C"}});
  struct Answer {
    std::string step, key;
    std::vector<std::string> modifiers;
  };
  // Each step's key answers its dialog: Return accepts, and Alt+A picks the cancel button.
  const std::vector<Answer> answers = {{"confirm-ok", "Return", {}},
                                       {"confirm-cancel", "a", {"alt"}},  // the "Abbrechen" button's mnemonic
                                       {"alert", "Return", {}},
                                       {"prompt", "Return", {}}};
  for (size_t i = 0; i < answers.size(); ++i) {
    // The i-th dialog report must name the expected step.
    ASSERT_TRUE(test::wait_until([&] { return host.reports("dialog").size() > i; }, 30s)) << host.log();
    EXPECT_EQ(host.reports("dialog")[i]["step"], answers[i].step);
    // Exactly one dialog window, titled like the app, must be open before a key is sent.
    ASSERT_TRUE(test::wait_until([] { return test::dialog_titles() == std::vector<std::string>{"Zentavo"}; }, 10s))
        << answers[i].step;
    // A key typed while the fresh dialog is still taking the focus can get lost; type it again then.
    auto answered = [&] { return test::dialog_titles().empty() || host.reports("dialog").size() > i + 1; };
    // Up to three tries of 3 s each. The dialog counts as answered once no dialog is open or the
    // next report has arrived.
    bool done = false;
    for (int attempt = 0; attempt < 3 && !done; ++attempt) {
      ASSERT_TRUE(test::press_key("Zentavo", true, answers[i].key, answers[i].modifiers)) << answers[i].step;
      done = test::wait_until(answered, 3s);
    }
    ASSERT_TRUE(done) << answers[i].step;
  }
  ASSERT_TRUE(host.wait_for_report("dialogs", 10s)) << host.all_reports();
  // OK gives true, cancel gives false, and Return on the prompt returned "Miete".
  EXPECT_EQ(host.reports("dialogs").at(0), json({{"confirmOk", true}, {"confirmCancel", false}, {"prompt", "Miete"}}));
  EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
}

TEST(Window, ContextMenuOpensOnlyOnTextWithEditingEntries) {
  // One run with ZV_DEVELOPER=0 and one with 1. Each run has its own folder and host.
  for (const std::string developer : {"0", "1"}) {
    test::TempDir dir;
    test::HostProcess host(ZV_TEST_PAGE_HOST, dir.path(), {{"ZV_FAKE_SCENARIO", "menu"}, {"ZV_DEVELOPER", developer}});
    ASSERT_TRUE(host.wait_for_report("menu", 30s)) << host.log();
    // The mapped windows before any click. An open menu shows as one window more.
    const int windows = test::mapped_window_count();
    // On the bare page the web view offers navigation and the inspector: a menu
    // opens only for developers (with "Element untersuchen").
    ASSERT_TRUE(test::click("Zentavo", 700, 500, 3));
    if (developer == "1") {
      EXPECT_TRUE(test::wait_until([&] { return test::mapped_window_count() > windows; }, 5s));
      ASSERT_TRUE(test::press_key("Zentavo", false, "Escape"));
      ASSERT_TRUE(test::wait_until([&] { return test::mapped_window_count() == windows; }, 5s));
    } else {
      // There is no window to wait for here, so one second passes before the count is compared.
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(test::mapped_window_count(), windows) << "a menu opened on the bare page";
    }
    // On a text field the editing entries open a menu; Escape closes it.
    ASSERT_TRUE(test::click("Zentavo", 100, 30, 3));
    EXPECT_TRUE(test::wait_until([&] { return test::mapped_window_count() > windows; }, 5s)) << "no menu on the field";
    ASSERT_TRUE(test::press_key("Zentavo", false, "Escape"));
    EXPECT_TRUE(test::wait_until([&] { return test::mapped_window_count() == windows; }, 5s));
    // Each run must also end cleanly before the next one starts.
    EXPECT_EQ(close_and_wait(host), std::optional<int>(0));
  }
}

}  // namespace
}  // namespace zv
