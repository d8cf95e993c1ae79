// One program of a storm of creates and renames under names spelt in random cases, as two programs
// sharing a folder make when one spells "alpha.txt" and another "ALPHA.TXT". Each step picks one
// of three names in a random spelling and either creates it (O_CREAT|O_WRONLY|O_TRUNC, one byte,
// close) or renames a random spelling of one name onto a random spelling of another, or the same.
//
//   case_storm <folder> <seconds> <seed>
//
// Prints one line of counts, name=value:
//   creates         creates that succeeded
//   create_errors   creates that failed (create_enoent of them at the open with ENOENT,
//                   create_estale with ESTALE)
//   renames         renames that succeeded
//   rename_enoent   renames whose source did not exist (the other program renamed it away)
//   rename_errors   renames that failed otherwise
// and exits 0 when it ran.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string spelling(std::mt19937& random, const std::string& folder) {
  static const char* const kNames[] = {"alpha.txt", "beta.txt", "gamma.txt"};
  std::string name = kNames[random() % 3];
  for (char& c : name)
    if (random() & 1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return folder + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: case_storm <folder> <seconds> <seed>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto length = std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000));
  const auto end = std::chrono::steady_clock::now() + length;
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  long creates = 0, create_errors = 0, create_enoent = 0, create_estale = 0;
  long renames = 0, rename_enoent = 0, rename_errors = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (random() & 1) {
      const int fd = open(spelling(random, folder).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      const bool written = fd >= 0 && write(fd, "x", 1) == 1;
      const bool closed = fd >= 0 && close(fd) == 0;
      if (written && closed) {
        ++creates;
      } else {
        ++create_errors;
        if (fd < 0 && errno == ENOENT) ++create_enoent;
        if (fd < 0 && errno == ESTALE) ++create_estale;
      }
    } else {
      const std::string from = spelling(random, folder);
      if (rename(from.c_str(), spelling(random, folder).c_str()) == 0) ++renames;
      else if (errno == ENOENT) ++rename_enoent;
      else ++rename_errors;
    }
  }
  std::printf("creates=%ld create_errors=%ld create_enoent=%ld create_estale=%ld renames=%ld rename_enoent=%ld "
              "rename_errors=%ld\n",
              creates, create_errors, create_enoent, create_estale, renames, rename_enoent, rename_errors);
  return 0;
}
