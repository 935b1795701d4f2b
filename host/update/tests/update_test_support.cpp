/*
 * Provides helpers for the update tests and a local registry server. `write_text` and `sha256_of`
 * prepare files and their digests. `RegistryServer` runs `update_test_server.py` under python3 in
 * a child process, serving from its own temporary directory, with TLS when asked. The child prints
 * its port on stdout, and the constructor reads it through a pipe. Tests then steer the server by
 * writing `routes.json` and read back what it logged in `requests.jsonl`; the destructor kills and
 * reaps the child.
 */
#include "update_test_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "update/sha256.hpp"

#ifndef ZV_UPDATE_TEST_SERVER
#error "ZV_UPDATE_TEST_SERVER must name update_test_server.py"
#endif

namespace zv::update::testing {

namespace fs = std::filesystem;

void write_text(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream state is checked only after writing, so it catches both a file that could not be
  // opened and a write that failed.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string sha256_of(const std::string& data) {
  Sha256 digest;
  digest.update(data);
  return digest.hex_digest();
}

RegistryServer::RegistryServer(bool tls) : tls_(tls) {
  const std::string cert = (dir_.path() / "cert.pem").string();
  const std::string key = (dir_.path() / "key.pem").string();
  if (tls) {
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key +
        "' -out '" + cert + "' 2>/dev/null";
    // The key and certificate paths are wrapped in single quotes for the shell, and any nonzero
    // exit status fails the constructor.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }

  const std::string root = dir_.path().string();
  int out[2];
  // The pipe carries the server's stdout back to this process, where the first thing read from it
  // is the port number.
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // This branch runs only in the child, whose stdout is now the pipe's write end. execlp returns
    // only on failure, and `_exit(127)` then ends the child without running the exit handlers it
    // inherited.
    if (tls)
      ::execlp("python3", "python3", ZV_UPDATE_TEST_SERVER, "--root", root.c_str(), "--cert",
               cert.c_str(), "--key", key.c_str(), nullptr);
    else
      ::execlp("python3", "python3", ZV_UPDATE_TEST_SERVER, "--root", root.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* reader = ::fdopen(out[0], "r");
  // fscanf takes the first integer the server prints. If the child dies before printing, the read
  // hits end of file and returns something other than 1.
  if (reader == nullptr || std::fscanf(reader, "%d", &port_) != 1) {
    if (reader) std::fclose(reader);
    throw std::runtime_error("registry test server did not start");
  }
  std::fclose(reader);
}

RegistryServer::~RegistryServer() {
  // SIGKILL cannot be caught, and waitpid then reaps the child so no zombie is left behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string RegistryServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void RegistryServer::set_routes(const nlohmann::json& routes) {
  // Written aside and renamed, so the server never reads half a file.
  write_text(dir_.path() / "routes.json.tmp", routes.dump());
  // rename replaces any earlier `routes.json` in one step, and it throws `filesystem_error` if it
  // fails.
  fs::rename(dir_.path() / "routes.json.tmp", dir_.path() / "routes.json");
}

void RegistryServer::clear_requests() {
  std::error_code ignored;
  // The error_code overload makes a file that does not exist yet, because no request came in, a
  // harmless no-op.
  fs::remove(dir_.path() / "requests.jsonl", ignored);
}

std::vector<nlohmann::json> RegistryServer::requests() const {
  // The server appends one JSON object per line, and each line becomes one element.
  return zv::test::read_json_lines(dir_.path() / "requests.jsonl");
}

}  // namespace zv::update::testing
