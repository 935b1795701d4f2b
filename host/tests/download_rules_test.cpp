// Rules of the host without a display: download names and folder, the kept
// context-menu entries, and the restart budget of the backend supervisor.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "backend_supervisor.hpp"
#include "download_names.hpp"
#include "restart_budget.hpp"
#include "test_support.hpp"
#include "webview/context_menu_rules.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(DownloadNames, FolderIsTheXdgDownloadFolderElseDownloadsInHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  // A trailing slash is dropped. An unset or empty value, or one naming HOME itself, falls back to
  // HOME/Downloads.
  for (const auto& [xdg, expected] : std::vector<Case>{
           {"/home/anna/Herunterladen", "/home/anna/Herunterladen"},
           {"/data/dl/", "/data/dl"},
           {std::nullopt, "/home/anna/Downloads"},
           {"", "/home/anna/Downloads"},
           {"/home/anna", "/home/anna/Downloads"},  // user-dirs.dirs says "no such folder"
           {"/home/anna/", "/home/anna/Downloads"},
       }) {
    EXPECT_EQ(download_folder(xdg, "/home/anna"), expected) << xdg.value_or("<unset>");
  }
}

TEST(DownloadNames, SuggestedNameCannotLeaveTheFolderOrHideItself) {
  struct Case {
    std::string suggested, expected;
  };
  // Only the last component after either kind of slash survives. Leading and trailing dots and
  // spaces and control bytes are removed, other letters stay, and an empty result becomes
  // "download".
  for (const auto& [suggested, expected] : std::vector<Case>{
           {"buchung-42.pdf", "buchung-42.pdf"},
           {"../../.bashrc", "bashrc"},
           {"/etc/passwd", "passwd"},
           {"..\\..\\autostart.desktop", "autostart.desktop"},
           {".hidden", "hidden"},
           {"..", "download"},
           {"", "download"},
           {"  . ", "download"},
           {"bericht.pdf. ", "bericht.pdf"},
           {std::string("a\nb\x01\x7f.csv"), "ab.csv"},
           {"Umsätze März.csv", "Umsätze März.csv"},
       }) {
    EXPECT_EQ(safe_file_name(suggested), expected) << suggested;
  }
  // Long names keep their extension and stay whole UTF-8 characters.
  std::string long_name(150, 'a');
  for (int i = 0; i < 40; ++i) long_name += "ä";
  auto cut = safe_file_name(long_name + ".pdf");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("ä.pdf")) << cut;
}

TEST(DownloadNames, NumberedNamesGoBeforeTheExtension) {
  // Number 1 leaves the name as it is; higher numbers go before the last dot, or at the end when
  // the only dot leads the name.
  EXPECT_EQ(numbered_name("buchung-42.pdf", 1), "buchung-42.pdf");
  EXPECT_EQ(numbered_name("buchung-42.pdf", 2), "buchung-42 (2).pdf");
  EXPECT_EQ(numbered_name("DATEV.export.csv", 3), "DATEV.export (3).csv");
  EXPECT_EQ(numbered_name("README", 2), "README (2)");
  EXPECT_EQ(numbered_name(".profil", 2), ".profil (2)");
}

TEST(DownloadNames, ReservingNeverOverwritesAndCreatesTheFolder) {
  test::TempDir dir;
  const std::string folder = dir / "neu/Downloads";
  auto first = reserve_download_file(folder, "buchung-7.pdf");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), folder + "/buchung-7.pdf");
  std::ofstream(first.value()) << "schon da";
  // The third call gets (3) although nothing was written to the second path, so a reservation
  // itself takes the name.
  auto second = reserve_download_file(folder, "buchung-7.pdf");
  auto third = reserve_download_file(folder, "buchung-7.pdf");
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(second.value(), folder + "/buchung-7 (2).pdf");
  EXPECT_EQ(third.value(), folder + "/buchung-7 (3).pdf");
  EXPECT_EQ(test::read_text(first.value()), "schon da");

  // A dangling link under the name is not followed.
  fs::create_symlink(dir / "ziel", folder + "/link.pdf");
  // The link's name counts as taken, so the reservation moves on to (2).
  auto linked = reserve_download_file(folder, "link.pdf");
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked.value(), folder + "/link (2).pdf");
  EXPECT_FALSE(fs::exists(dir / "ziel"));

  std::ofstream(dir / "datei") << "x";
  // A regular file where the folder should be makes creation fail, with the folder's path in the
  // message.
  auto blocked = reserve_download_file(dir / "datei", "a.pdf");
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("Download-Ordner " + dir / "datei" + " kann nicht angelegt werden")) << blocked.error();
}

TEST(ContextMenu, KeepsGermanEditingEntriesOnlyAndTheInspectorForDevelopers) {
  using webview::MenuAction;
  // Renders kept entries as labels, prefixing "| " where a separator precedes an entry.
  auto labels = [](std::vector<MenuAction> offered, bool developer) {
    std::vector<std::string> out;
    for (const auto& entry : webview::kept_menu_entries(offered, developer)) {
      out.push_back((entry.separator_before ? "| " : "") + std::string(entry.label));
    }
    return out;
  };
  // Unknown actions are dropped and editing entries get German labels. The inspector is kept only
  // in developer mode, after a separator unless it stands alone.
  const std::vector<MenuAction> editable = {MenuAction::Other, MenuAction::Other, MenuAction::Cut, MenuAction::Copy,
                                            MenuAction::Paste, MenuAction::Other, MenuAction::SelectAll,
                                            MenuAction::InspectElement};
  EXPECT_EQ(labels(editable, false),
            (std::vector<std::string>{"Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"}));
  EXPECT_EQ(labels(editable, true), (std::vector<std::string>{"Ausschneiden", "Kopieren", "Einfügen",
                                                              "Alles auswählen", "| Element untersuchen"}));
  // Back, Forward, Stop, Reload on the bare page: no menu at all.
  EXPECT_TRUE(labels({MenuAction::Other, MenuAction::Other, MenuAction::Other, MenuAction::InspectElement}, false)
                  .empty());
  EXPECT_EQ(labels({MenuAction::InspectElement}, true), (std::vector<std::string>{"Element untersuchen"}));
  EXPECT_EQ(labels({MenuAction::Copy, MenuAction::Other}, false), (std::vector<std::string>{"Kopieren"}));
}

TEST(Supervisor, AtMostThreeRestartsWithinSixtySeconds) {
  using namespace std::chrono_literals;
  RestartBudget budget(3, 60s);
  // An offset from the clock's epoch, so every t0 + N is a plain instant.
  const auto t0 = RestartBudget::Clock::time_point{} + 1000s;
  EXPECT_TRUE(budget.allow(t0));
  EXPECT_TRUE(budget.allow(t0 + 1s));
  EXPECT_TRUE(budget.allow(t0 + 2s));
  // At 59 s the restarts at 0, 1 and 2 s are all inside the window, so this one is refused and not
  // recorded.
  EXPECT_FALSE(budget.allow(t0 + 59s));
  EXPECT_EQ(budget.used(), 3);
  // The restart at 0 s is exactly 60 s old, and age >= window drops it, so this restart makes
  // three again.
  EXPECT_TRUE(budget.allow(t0 + 60s)) << "the first restart has left the window";
  // At 60.5 s the restarts at 1, 2 and 60 s are all under 60 s old.
  EXPECT_FALSE(budget.allow(t0 + 60500ms));
  // At 200 s all earlier restarts have left the window, so used() is 1.
  EXPECT_TRUE(budget.allow(t0 + 200s));
  EXPECT_EQ(budget.used(), 1);
}

TEST(Supervisor, ExitStatusIsDescribedForTheLog) {
  // describe_exit takes a raw wait status: a bare signal number means the process was killed by
  // that signal, and 3 << 8 is the status exit(3) yields.
  EXPECT_EQ(describe_exit(SIGKILL), "Signal 9");         // ended by a signal
  EXPECT_EQ(describe_exit(3 << 8), "Exit-Status 3");     // exit(3)
  EXPECT_EQ(describe_exit(0), "Exit-Status 0");
}

}  // namespace
}  // namespace zv
