// The folder that holds the plaintext copies of vault files handed to the desktop's default
// programs. Only the user can enter it; it goes, with every copy in it, when the vault that the
// copies came from locks (the window drops its folder) or the program ends.
#pragma once

#include <string>

namespace CorbalantApp {

class PrivateTempFolder {
 public:
  // The folder is made inside base; by default the user's runtime folder, which lives in memory
  // and is the user's alone, else $TMPDIR, else /tmp.
  explicit PrivateTempFolder(std::string base = DefaultBase());
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  static std::string DefaultBase();
  // Removes the user's folders in base whose program is no longer running (it crashed or was
  // killed before it could remove them). The program calls this once at start-up.
  static void RemoveAbandoned(const std::string& base = DefaultBase());

  // Makes the folder (mode 0700) unless it exists. One made before must still be the user's own
  // private folder: when something else stands there now, it is left alone and forgotten (the
  // next call makes a new folder). false, with problem (optional) saying why, when there is none.
  bool Ensure(std::string* problem = nullptr);
  // Empty while there is no folder.
  const std::string& path() const { return path_; }
  // Removes the folder with every copy in it; the next Ensure makes a new one. False when some of
  // it could not be removed.
  bool Remove();

 private:
  std::string base_;
  std::string path_;
};

}  // namespace CorbalantApp
