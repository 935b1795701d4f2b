#pragma once
// The local stand-in for the package registry (update_test_server.py), on top of
// the host tests' shared helpers.
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/test_support.hpp"

namespace zv::update::testing {

using zv::test::EnvOverride;
using zv::test::read_text;
using zv::test::TempDir;

// The registry's package path, as in the default update address.
inline const std::string registry_path = "/api/packages/quorra/generic/zentavo-desktop";

void write_text(const std::filesystem::path& file, const std::string& content);

// The digest the registry publishes for `data`: 64 lower-case hexadecimal digits.
std::string sha256_of(const std::string& data);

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
