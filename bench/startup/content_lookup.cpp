// Time of one content request for "/" (resolution, lookup and brotli
// decompression of index.html), the path every window load takes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "web_content.hpp"

int main() {
  // After sorting, the 2000 samples give the median at index 1000 and the p99 at index 1980.
  constexpr int kRounds = 2000;
  std::vector<double> micros;
  micros.reserve(kRounds);
  size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Only the serve call lies between the two clock reads, so the check and the vector push are
    // not timed.
    auto begin = std::chrono::steady_clock::now();
    auto document = zv::web_content::serve("/");
    auto end = std::chrono::steady_clock::now();
    if (!document) {
      std::fprintf(stderr, "index.html fehlt im eingebetteten Inhalt\n");
      return 1;
    }
    // The size from the last round is the one reported.
    bytes = document->bytes.size();
    micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  // Sorting lets median, p99 and maximum be read by index, the maximum being the last element.
  std::sort(micros.begin(), micros.end());
  std::printf("content lookup of index.html (%zu bytes, %d rounds): median %.1f us, p99 %.1f us, max %.1f us "
              "(target < 1000 us)\n",
              bytes, kRounds, micros[kRounds / 2], micros[kRounds * 99 / 100], micros.back());
  return 0;
}
