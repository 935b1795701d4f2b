/*
 * Tests backup naming and UpdateService::apply_update against an executable in a temporary
 * directory. The build to install is downloaded and verified from a local registry server without
 * TLS, and one server is shared by the whole suite. Each test gets fresh install and tmp
 * directories, and TMPDIR points at tmp so the download lands there. The cases cover a successful
 * swap, the refusal of any file this process did not verify, and a failed final rename that puts
 * the old executable back.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "update_test_support.hpp"
#include "update/executable_swap.hpp"
#include "update/os_error.hpp"
#include "update/update_service.hpp"

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::registry_path;
using testing::RegistryServer;
using testing::EnvOverride;
using testing::TempDir;
using testing::write_text;

const std::string new_build = "#!/bin/sh\necho neue Version\n";

// The last extension is replaced by ".old", and ".old" is appended when there is no extension.
TEST(BackupPath, ReplacesOrAddsTheExtension) {
  EXPECT_EQ(backup_path("/opt/zentavo/zentavo-desktop"), "/opt/zentavo/zentavo-desktop.old");
  EXPECT_EQ(backup_path("/opt/zentavo/zentavo.bin"), "/opt/zentavo/zentavo.old");
}

// The executable to be replaced is a file in a temporary directory; the new build
// comes through a real, verified download.
class ApplyUpdateTest : public ::testing::Test {
 protected:
  // The server is built without TLS, which is why the service's settings below carry no CA file.
  static void SetUpTestSuite() { server = new RegistryServer(false); }
  static void TearDownTestSuite() { delete server; }

  // The build and its route are published again for each test, and TMPDIR is redirected so
  // download_update writes under this test's tmp directory.
  void SetUp() override {
    write_text(server->root() / "build", new_build);
    server->set_routes({{registry_path + "/latest/zentavo-desktop", {{"body_file", "build"}}}});
    write_text(executable, "alte Version");
    env.set("TMPDIR", tmp.path().string());
  }

  Result<std::string> download(UpdateService& service) {
    return service.download_update(server->url(registry_path) + "/latest/zentavo-desktop",
                                   testing::sha256_of(new_build), {});
  }

  Result<void> apply(UpdateService& service, const std::string& path) {
    // The locator hands apply_update the temporary executable instead of the running process's own
    // path.
    return service.apply_update(path, [this] { return Result<fs::path>(executable); });
  }

  static RegistryServer* server;
  UpdateService service{[] {
    return Result<UpdateSettings>(UpdateSettings{server->url(registry_path), {}, {}});
  }};
  TempDir install;
  // This line depends on `install` being declared above it, so that install.path() already exists
  // when this member is initialised.
  fs::path executable = install.path() / "zentavo-desktop";
  TempDir tmp;
  EnvOverride env;
};

RegistryServer* ApplyUpdateTest::server = nullptr;

TEST_F(ApplyUpdateTest, PutsTheVerifiedBuildInPlaceAndLeavesNoBackup) {
  auto path = download(service);
  ASSERT_TRUE(path) << path.error();
  auto applied = apply(service, path.value());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(read_text(executable), new_build);
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_FALSE(fs::exists(install.path() / "zentavo-desktop.old"));
  // The verified download is moved into place, not copied, so its old path no longer exists.
  EXPECT_FALSE(fs::exists(path.value()));

  // Moved into place, the file is no longer one that may be applied.
  auto again = apply(service, path.value());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Update-Datei nicht gefunden");
}

// A file that was never verified is refused, even after another verified download exists. A
// verified file that has been deleted is refused too, and in every case the executable and its
// backup are left untouched.
TEST_F(ApplyUpdateTest, AcceptsOnlyTheFileThisProcessVerified) {
  const fs::path planted = install.path() / "planted";
  write_text(planted, "fremd");
  auto unverified = apply(service, planted.string());
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error(), "Update-Datei nicht gefunden");

  auto path = download(service);
  ASSERT_TRUE(path) << path.error();
  auto other = apply(service, planted.string());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Update-Datei nicht gefunden");

  fs::remove(path.value());
  auto missing = apply(service, path.value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Update-Datei nicht gefunden");

  EXPECT_EQ(read_text(executable), "alte Version");
  EXPECT_FALSE(fs::exists(install.path() / "zentavo-desktop.old"));
}

TEST_F(ApplyUpdateTest, FailedFinalRenameRestoresThePreviousExecutable) {
  // The download lands on another file system, so the final rename cannot succeed.
  struct stat shm_fs {}, installed {};
  // The test is skipped unless the device id of /dev/shm differs from that of the install
  // directory, because only then does rename fail.
  if (::stat("/dev/shm", &shm_fs) != 0 || ::stat(install.path().c_str(), &installed) != 0 ||
      shm_fs.st_dev == installed.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  env.set("TMPDIR", "/dev/shm");
  // TempDir's default parent comes from temp_directory_path, which reads TMPDIR, so this directory
  // is created on /dev/shm. TMPDIR is then pointed at it so the download lands there as well.
  TempDir shm;  // made under TMPDIR
  env.set("TMPDIR", shm.path().string());

  auto path = download(service);
  ASSERT_TRUE(path) << path.error();
  auto applied = apply(service, path.value());
  ASSERT_FALSE(applied);
  // A rename across file systems fails with EXDEV, which is reported with a "Rename: " prefix.
  EXPECT_EQ(applied.error(), "Rename: " + os_error_text(EXDEV));
  EXPECT_EQ(read_text(executable), "alte Version");
  EXPECT_FALSE(fs::exists(install.path() / "zentavo-desktop.old"));
  // After the failure the verified download is still in place with its content.
  EXPECT_EQ(read_text(path.value()), new_build);
}

}  // namespace
}  // namespace zv::update
