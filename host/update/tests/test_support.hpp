#pragma once
// Shared pieces of the update service's tests: a temporary directory and the
// local stand-in for the package registry (update_test_server.py).
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zv::update::testing {

class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& file, const std::string& content);
std::string read_text(const std::filesystem::path& file);

// Sets an environment variable for one scope and restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), &value) {}
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class RegistryServer {
 public:
  // With tls, a self-signed certificate for 127.0.0.1 is made with openssl and
  // served; ca_file() is then the certificate to trust.
  explicit RegistryServer(bool tls = true);
  ~RegistryServer();
  RegistryServer(const RegistryServer&) = delete;
  RegistryServer& operator=(const RegistryServer&) = delete;

  std::string url(const std::string& path) const;
  std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }
  const std::filesystem::path& root() const { return dir_.path(); }

  void set_routes(const nlohmann::json& routes);
  std::vector<nlohmann::json> requests() const;
  void clear_requests();

 private:
  TempDir dir_;
  bool tls_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zv::update::testing
