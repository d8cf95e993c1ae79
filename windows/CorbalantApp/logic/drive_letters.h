// Drive letters stand for mount folders: "X:" names <runtime dir>/lumetrax/X.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CorbalantApp {

std::string DriveMountFolder(const std::string& runtimeDir, char letter);

// The folder a mount point stands for: a drive letter's mount folder, any other text as it is.
std::string MountFolderOf(const std::string& runtimeDir, const std::string& mountPoint);

// Whether drive is one the mount-folder lists can offer: "D:" to "Z:", as they spell it. Anything
// else read from a file ("../mnt", "C:", "E:x") is no letter of ours: the host would take it as a
// folder of its own.
bool IsOfferableDrive(const std::string& drive);
// A drive as the lists spell it: a lower-case letter ("e:") names the same mount folder as its
// upper case. Any other text stays as it is.
std::string LetterAsOffered(const std::string& drive);

// "D:" to "Z:", in order, for each letter whose mount folder is not in use. A, B and C are never
// offered, as on the design's platform.
std::vector<std::string> FreeDriveLetters(const std::string& runtimeDir,
                                          const std::function<bool(const std::string& folder)>& inUse);

}  // namespace CorbalantApp
