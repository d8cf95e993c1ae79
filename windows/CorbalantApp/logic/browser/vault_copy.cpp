// The copies between the host and the vault, in 1 MiB steps through one wiped buffer.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logic/browser/app_caller.h"
#include "logic/browser/host_file.h"
#include "logic/browser/plaintext_buffer.h"
#include "logic/browser/vault_browser.h"
#include "logic/kx_status_codes.h"

namespace lumetrax {
namespace {

constexpr int kImportFlags = KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_TRUNCATE;

// A folder for an exported tree: an existing one is merged into.
bool MakeHostFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CopyVaultFileToHost(kx_fs* fs, uint64_t handle, HostFile& target) {
  PlaintextBuffer buffer;
  for (uint64_t offset = 0;;) {
    size_t done = 0;
    const int status = kx_fs_read(fs, handle, offset, buffer.data(), buffer.size(), AppCaller(), &done);
    if (status != 0) return status;
    if (done == 0) return core_status::kOk;
    if (!target.WriteAll(buffer.data(), done)) return core_status::kIo;
    offset += done;
  }
}

int ExportVaultFile(kx_fs* fs, const std::string& vaultPath, const std::string& target) {
  uint64_t handle = 0;
  int status = kx_fs_open(fs, vaultPath.c_str(), KX_FS_O_READ, AppCaller(), &handle);
  if (status != 0) return status;
  HostFile host = HostFile::CreateForWriting(target);
  if (!host.isOpen()) {
    kx_fs_release(fs, handle);
    return core_status::kIo;
  }
  status = CopyVaultFileToHost(fs, handle, host);
  kx_fs_release(fs, handle);
  if (!host.Close() && status == core_status::kOk) status = core_status::kIo;
  // A cut-short copy would pass for the whole file.
  if (status != core_status::kOk) unlink(target.c_str());
  return status;
}

}  // namespace

int ImportHostFile(kx_fs* fs, const std::string& hostPath, const std::string& vaultPath) {
  HostFile host = HostFile::OpenForReading(hostPath);
  if (!host.isOpen()) return core_status::kIo;
  uint64_t handle = 0;
  int status = kx_fs_open(fs, vaultPath.c_str(), kImportFlags, AppCaller(), &handle);
  if (status != 0) return status;
  PlaintextBuffer buffer;
  bool readFailed = false;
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
  }
  // The close writes the file's last data through: its failure is the import's failure.
  const int released = kx_fs_release(fs, handle);
  if (status == core_status::kOk) status = released;
  if (readFailed) {
    // A cut-short vault file would pass for the whole one.
    kx_fs_unlink(fs, vaultPath.c_str(), AppCaller());
    status = core_status::kIo;
  }
  return status;
}

int ExportVaultPath(kx_fs* fs, const std::string& vaultPath, const std::string& hostFolder) {
  kx_fs_stat st{};
  int status = kx_fs_getattr(fs, vaultPath.c_str(), AppCaller(), &st);
  if (status != 0) return status;
  const size_t slash = vaultPath.rfind('/');
  const std::string target = hostFolder + "/" + (slash == std::string::npos ? vaultPath : vaultPath.substr(slash + 1));
  if (!st.is_dir) return ExportVaultFile(fs, vaultPath, target);
  if (!MakeHostFolder(target)) return core_status::kIo;
  std::vector<BrowserItem> children;
  status = ListVaultFolder(fs, vaultPath, children);
  if (status != 0) return status;
  for (const auto& child : children) {
    status = ExportVaultPath(fs, JoinVaultPath(vaultPath, child.name), target);
    if (status != 0) return status;
  }
  return core_status::kOk;
}

}  // namespace lumetrax
