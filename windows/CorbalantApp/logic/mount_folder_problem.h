// What stands in the way of a drive letter's mount folder, as the status line says it. The host
// makes the folder when it is missing and mounts only on an empty folder of the user's own; when it
// cannot, its words name neither what is in the way nor where.
#pragma once

#include <string>

namespace CorbalantApp {

// "挂载文件夹 <folder> <what is wrong, and what to do>" for the folder of drive under runtimeDir, or
// the same of the folder "lumetrax" that holds it: a file, a link or anything else that is no folder, a
// folder of another user, a folder with files in it or another file system mounted on it. Empty
// when nothing is seen in the way (the folders missing included: the host makes them).
std::string MountFolderProblem(const std::string& runtimeDir, const std::string& drive);

}  // namespace CorbalantApp
