// The copies between the host and the vault, in 1 MiB steps through one wiped buffer.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "logic/browser/app_caller.h"
#include "logic/browser/host_file.h"
#include "logic/browser/plaintext_buffer.h"
#include "logic/browser/vault_browser.h"
#include "logic/kx_status_codes.h"

namespace CorbalantApp {
namespace {

constexpr int kImportFlags = KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_TRUNCATE;

// A folder for an exported tree: an existing one is merged into.
bool MakeHostFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False when the copy is asked to stop.
bool GoOn(const CopyProgress& progress, uint64_t stepBytes) { return !progress || progress(stepBytes); }

int CopyVaultFileToHost(kx_fs* fs, uint64_t handle, HostFile& target, const CopyProgress& progress) {
  PlaintextBuffer buffer;
  for (uint64_t offset = 0;;) {
    size_t done = 0;
    const int status = kx_fs_read(fs, handle, offset, buffer.data(), buffer.size(), AppCaller(), &done);
    if (status != 0) return status;
    if (done == 0) return core_status::kOk;
    if (!target.WriteAll(buffer.data(), done)) return core_status::kIo;
    offset += done;
    if (!GoOn(progress, done)) return core_status::kInterrupted;
  }
}

int ExportVaultFile(kx_fs* fs, const std::string& vaultPath, const std::string& target,
                    const CopyProgress& progress) {
  uint64_t handle = 0;
  int status = kx_fs_open(fs, vaultPath.c_str(), KX_FS_O_READ, AppCaller(), &handle);
  if (status != 0) return status;
  HostFile host = HostFile::CreateForWriting(target);
  if (!host.isOpen()) {
    kx_fs_release(fs, handle);
    return core_status::kIo;
  }
  status = CopyVaultFileToHost(fs, handle, host, progress);
  kx_fs_release(fs, handle);
  if (!host.Close() && status == core_status::kOk) status = core_status::kIo;
  // A cut-short copy would pass for the whole file.
  if (status != core_status::kOk) unlink(target.c_str());
  return status;
}

}  // namespace

int ImportHostFile(kx_fs* fs, const std::string& hostPath, const std::string& vaultPath,
                   const CopyProgress& progress) {
  HostFile host = HostFile::OpenForReading(hostPath);
  if (!host.isOpen()) return core_status::kIo;
  uint64_t handle = 0;
  int status = kx_fs_open(fs, vaultPath.c_str(), kImportFlags, AppCaller(), &handle);
  if (status != 0) return status;
  PlaintextBuffer buffer;
  bool readFailed = false;
  bool stopped = false;
  for (uint64_t offset = 0;;) {
    const ssize_t got = host.ReadFull(buffer.data(), buffer.size());
    if (got < 0) readFailed = true;
    if (got <= 0) break;
    size_t done = 0;
    status = kx_fs_write(fs, handle, offset, buffer.data(), static_cast<size_t>(got), AppCaller(), &done);
    if (status != 0) break;
    offset += done;
    if (done < static_cast<size_t>(got)) {
      status = core_status::kNoSpace;
      break;
    }
    if (!GoOn(progress, done)) {
      stopped = true;
      break;
    }
  }
  // The close writes the file's last data through: its failure is the import's failure.
  const int released = kx_fs_release(fs, handle);
  if (status == core_status::kOk) status = released;
  if (readFailed || stopped) {
    // A cut-short vault file would pass for the whole one.
    kx_fs_unlink(fs, vaultPath.c_str(), AppCaller());
    status = readFailed ? core_status::kIo : core_status::kInterrupted;
  }
  return status;
}

int ImportHostPath(kx_fs* fs, const std::string& hostPath, const std::string& vaultPath, size_t& imported,
                   const CopyProgress& progress) {
  namespace stdfs = std::filesystem;
  std::error_code error;
  // The chosen path itself may be a link; below it, links to folders are not followed.
  if (!stdfs::is_directory(hostPath, error)) {
    const int status = ImportHostFile(fs, hostPath, vaultPath, progress);
    if (status == core_status::kOk) ++imported;
    return status;
  }
  int status = kx_fs_mkdir(fs, vaultPath.c_str(), AppCaller());
  if (status == core_status::kExists) {
    kx_fs_stat st{};
    if (kx_fs_getattr(fs, vaultPath.c_str(), AppCaller(), &st) == 0 && st.is_dir) status = core_status::kOk;
  }
  if (status != core_status::kOk) return status;
  stdfs::directory_iterator it(hostPath, error);
  if (error) return core_status::kIo;
  for (const stdfs::directory_iterator end; it != end; it.increment(error)) {
    const stdfs::file_status type = it->symlink_status(error);
    // A pipe or device would never end, and a link to a folder may lead back up the tree.
    const bool wanted = stdfs::is_directory(type) || (!stdfs::is_symlink(type) && stdfs::is_regular_file(type)) ||
                        (stdfs::is_symlink(type) && stdfs::is_regular_file(it->status(error)));
    if (!wanted) continue;
    status = ImportHostPath(fs, it->path().string(), JoinVaultPath(vaultPath, it->path().filename().string()),
                            imported, progress);
    if (status != core_status::kOk) return status;
  }
  return error ? core_status::kIo : core_status::kOk;
}

int ExportVaultPath(kx_fs* fs, const std::string& vaultPath, const std::string& hostFolder,
                    const CopyProgress& progress) {
  kx_fs_stat st{};
  int status = kx_fs_getattr(fs, vaultPath.c_str(), AppCaller(), &st);
  if (status != 0) return status;
  const size_t slash = vaultPath.rfind('/');
  const std::string target = hostFolder + "/" + (slash == std::string::npos ? vaultPath : vaultPath.substr(slash + 1));
  if (!st.is_dir) return ExportVaultFile(fs, vaultPath, target, progress);
  if (!MakeHostFolder(target)) return core_status::kIo;
  std::vector<BrowserItem> children;
  status = ListVaultFolder(fs, vaultPath, children);
  if (status != 0) return status;
  for (const auto& child : children) {
    status = ExportVaultPath(fs, JoinVaultPath(vaultPath, child.name), target, progress);
    if (status != 0) return status;
  }
  return core_status::kOk;
}

uint64_t HostTreeBytes(const std::string& hostPath) {
  namespace stdfs = std::filesystem;
  std::error_code error;
  if (!stdfs::is_directory(hostPath, error)) {
    const uintmax_t size = stdfs::file_size(hostPath, error);
    return error ? 0 : size;
  }
  uint64_t total = 0;
  for (stdfs::recursive_directory_iterator it(hostPath, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) total += it->file_size(error);
  }
  return total;
}

uint64_t VaultTreeBytes(kx_fs* fs, const std::string& vaultPath) {
  kx_fs_stat st{};
  if (kx_fs_getattr(fs, vaultPath.c_str(), AppCaller(), &st) != 0) return 0;
  if (!st.is_dir) return st.size;
  std::vector<BrowserItem> children;
  ListVaultFolder(fs, vaultPath, children);
  uint64_t total = 0;
  for (const auto& child : children) {
    total += child.isDir ? VaultTreeBytes(fs, JoinVaultPath(vaultPath, child.name)) : child.size;
  }
  return total;
}

}  // namespace CorbalantApp
