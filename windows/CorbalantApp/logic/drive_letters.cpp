#include "logic/drive_letters.h"

namespace CorbalantApp {

std::string DriveMountFolder(const std::string& runtimeDir, char letter) {
  return runtimeDir + "/lumetrax/" + letter;
}

std::vector<std::string> FreeDriveLetters(const std::string& runtimeDir,
                                          const std::function<bool(const std::string& folder)>& inUse) {
  std::vector<std::string> free;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    if (!inUse(DriveMountFolder(runtimeDir, letter))) free.push_back(std::string{letter, ':'});
  }
  return free;
}

}  // namespace CorbalantApp
