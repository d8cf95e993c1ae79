// A private temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace kx::testing {

class TempDir {
 public:
  // Made in `base`; when it is empty, in $TMPDIR, else /tmp.
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kx::testing
