/*
 * Checks how the backend's interpreter, data directory and backend directory are derived from
 * environment variables. The interpreter cases run as a table against files laid out in one
 * temporary tree, and each case has its own environment override.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "backend_environment.hpp"
#include "build_settings.hpp"
#include "test_support.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Lays out an empty file at <root>/zentavo/backend-venv/bin/python; only its existence matters.
void make_interpreter(const fs::path& venv_root) {
  fs::create_directories(venv_root / "zentavo/backend-venv/bin");
  std::ofstream(venv_root / "zentavo/backend-venv/bin/python") << "";
}

// Switches the working directory for its lifetime and restores the old one when destroyed.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(BackendEnvironment, InterpreterComesFromZvPythonOrTheFirstExistingVenv) {
  test::TempDir dir;
  const fs::path xdg = dir.path() / "xdg", home = dir.path() / "home", empty = dir.path() / "empty";
  make_interpreter(xdg);
  make_interpreter(home / ".cache");
  fs::create_directories(empty);
  // A dangling link does not count: links are followed.
  fs::create_directories(dir.path() / "dangling/zentavo/backend-venv/bin");
  // The link's target is never created, so the candidate path exists only as a dangling link.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling/zentavo/backend-venv/bin/python");

  const std::string xdg_python = (xdg / "zentavo/backend-venv/bin/python").string();
  const std::string home_python = (home / ".cache/zentavo/backend-venv/bin/python").string();
  struct Case {
    const char* what;
    std::optional<std::string> zv_python, xdg_cache, home;
    std::optional<std::string> expected;
  };
  // ZV_PYTHON is returned as given, even when it is empty or does not exist. Otherwise
  // XDG_CACHE_HOME is tried, then HOME/.cache, and the result is nullopt when neither holds an
  // interpreter.
  const Case cases[] = {
      {"ZV_PYTHON is used untested", "/nicht/da/python", xdg.string(), home.string(), "/nicht/da/python"},
      {"empty ZV_PYTHON counts as set", "", xdg.string(), home.string(), ""},
      {"XDG_CACHE_HOME wins over HOME", std::nullopt, xdg.string(), home.string(), xdg_python},
      {"missing XDG candidate falls back to HOME", std::nullopt, empty.string(), home.string(), home_python},
      {"dangling link falls back to HOME", std::nullopt, (dir.path() / "dangling").string(), home.string(),
       home_python},
      {"invalid UTF-8 counts as unset", std::nullopt, "\xff\xfe", home.string(), home_python},
      {"no candidate exists", std::nullopt, empty.string(), empty.string(), std::nullopt},
      {"neither variable set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::EnvOverride env;
    // Every case sets or unsets all three variables, so no value is carried over from an earlier
    // case.
    c.zv_python ? env.set("ZV_PYTHON", *c.zv_python) : env.unset("ZV_PYTHON");
    c.xdg_cache ? env.set("XDG_CACHE_HOME", *c.xdg_cache) : env.unset("XDG_CACHE_HOME");
    c.home ? env.set("HOME", *c.home) : env.unset("HOME");
    EXPECT_EQ(find_backend_interpreter(), c.expected) << c.what;
  }
}

// An empty XDG_CACHE_HOME is still a candidate: its relative path is probed from the working
// directory, so the result is relative too.
TEST(BackendEnvironment, EmptyXdgCacheHomeIsTestedRelativeToTheWorkingDirectory) {
  test::TempDir dir;
  make_interpreter(dir.path());
  WorkingDirectory cwd(dir.path());
  test::EnvOverride env;
  env.unset("ZV_PYTHON").set("XDG_CACHE_HOME", "").set("HOME", (dir.path() / "no-home").string());
  EXPECT_EQ(find_backend_interpreter(), std::optional<std::string>("zentavo/backend-venv/bin/python"));
}

TEST(BackendEnvironment, DataAndBackendDirectories) {
  test::EnvOverride env;
  // ZV_DATA_DIR is used verbatim; otherwise the path is HOME/.local/share/zentavo, with "." in
  // place of a missing HOME.
  env.set("ZV_DATA_DIR", "/srv/zv").set("HOME", "/home/anna");
  EXPECT_EQ(backend_data_directory(), "/srv/zv");
  env.unset("ZV_DATA_DIR");
  EXPECT_EQ(backend_data_directory(), "/home/anna/.local/share/zentavo");
  env.unset("HOME");
  EXPECT_EQ(backend_data_directory(), "./.local/share/zentavo");

  env.set("ZV_BACKEND_DIR", "/opt/zentavo/backend");
  EXPECT_EQ(backend_directory(), "/opt/zentavo/backend");
  env.unset("ZV_BACKEND_DIR");
  // Without ZV_BACKEND_DIR the build-time default applies, and it is required to be absolute.
  EXPECT_EQ(backend_directory(), build_settings::default_backend_dir);
  EXPECT_TRUE(fs::path(backend_directory()).is_absolute());
}

}  // namespace
}  // namespace zv
