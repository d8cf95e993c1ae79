// The writer the crash test starts and kills: a process of its own, so that it shares nothing
// with the test but the container file and the pipe it reports on.
// Usage: crash_player <container> <password> <seed> <cache blocks> <segments> <cut at> <report fd>
// (<cut at> 0: the run is not cut short by the file layer)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crash_workload.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: crash_player <container> <password> <seed> <cache blocks> <segments> <cut at> <report fd>\n");
    return 2;
  }
  kx::crash::play(argv[1], argv[2], std::strtoull(argv[3], nullptr, 10),
                  static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                  static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), std::strtoull(argv[6], nullptr, 10),
                  std::atoi(argv[7]));
}
