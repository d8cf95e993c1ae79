#include "logic/drive_letters.h"

namespace CorbalantApp {

std::string DriveMountFolder(const std::string& runtimeDir, char letter) {
  return runtimeDir + "/lumetrax/" + letter;
}

std::string MountFolderOf(const std::string& runtimeDir, const std::string& mountPoint) {
  const bool driveLetter = mountPoint.size() == 2 && mountPoint[1] == ':' &&
                           ((mountPoint[0] >= 'A' && mountPoint[0] <= 'Z') || (mountPoint[0] >= 'a' && mountPoint[0] <= 'z'));
  return driveLetter ? DriveMountFolder(runtimeDir, mountPoint[0]) : mountPoint;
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
