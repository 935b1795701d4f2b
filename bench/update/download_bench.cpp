// Downloads one published build through the update service, as the host does,
// and prints the time, the CPU time of all its threads during the download, the
// throughput, the number of progress events and the process's peak resident
// memory.
//
// usage: update_download_bench <download URL> <sha256>
// The registry address comes from the usual settings (ZV_UPDATE_BASE_URL).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "logging.hpp"
#include "update/update_service.hpp"

namespace {

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// User and system time of the whole process; the hashing thread has ended (it is
// joined) by the time a download returns.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <download URL> <sha256>\n", argv[0]);
    return 2;
  }
  zv::init_logging();
  zv::update::UpdateService service;
  std::uint64_t events = 0, bytes = 0;
  const double cpu_start = cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  auto path = service.download_update(argv[1], argv[2], [&](const zv::update::UpdateProgress& p) {
    ++events;
    bytes = p.downloaded;
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 1;
  }
  std::printf("bytes=%llu seconds=%.3f cpu_seconds=%.3f mib_per_s=%.1f events=%llu peak_rss_kib=%ld\n",
              static_cast<unsigned long long>(bytes), seconds, cpu, bytes / 1048576.0 / seconds,
              static_cast<unsigned long long>(events), peak_resident_kib());
  return 0;
}
