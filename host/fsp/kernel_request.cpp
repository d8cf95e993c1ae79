#include "fsp/kernel_request.h"

#include <linux/fuse.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "fsp/fsp_internal.h"
#include "fsp/hidden_nodes.h"
#include "fsp/rename_onto_itself.h"
#include "fsp/spelling_notices.h"

namespace kxwin {
namespace {

thread_local KernelRequest t_request;

// The file systems whose requests are read here, by the data their sessions hand the reads (FUSE's
// own object).
std::shared_mutex g_watched_lock;
std::unordered_map<const void*, FspFileSystem*> g_watched;

FspFileSystem* watched(const void* session_data) {
  std::shared_lock lock(g_watched_lock);
  const auto it = g_watched.find(session_data);
  return it != g_watched.end() ? it->second : nullptr;
}

// FUSE reads requests with its threads' cancellation on, and the unmount cancels them. A request
// the layer answers itself while reading runs into the core (a hidden file's removal writes the
// container file), where a cancel would unwind through calls that must finish: it runs to its end.
class CancelHeld {
 public:
  CancelHeld() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~CancelHeld() { pthread_setcancelstate(old_, nullptr); }
  CancelHeld(const CancelHeld&) = delete;
  CancelHeld& operator=(const CancelHeld&) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

// The next request that FUSE is to serve; those about hidden files the layer answers itself.
ssize_t read_request(int fd, void* buf, size_t buf_len, void* session_data) {
  FspFileSystem* fs = watched(session_data);
  for (;;) {
    const ssize_t n = read(fd, buf, buf_len);
    t_request = KernelRequest{};
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return n;
    fuse_in_header header;
    std::memcpy(&header, buf, sizeof header);
    t_request.opcode = header.opcode;
    const char* args = static_cast<const char*>(buf) + sizeof header;
    const size_t args_size = static_cast<size_t>(n) - sizeof header;
    const CancelHeld held;
    if (fs != nullptr && answer_for_hidden_node(fs, fd, header, args, args_size)) continue;
    if (answer_rename_onto_itself(fd, header, args, args_size)) continue;
    if (fs != nullptr) forget_hidden_nodes(fs, header, args, args_size);
    if (fs != nullptr) fs->kernel_names.forget(header, args, args_size);
    t_request.fs = fs;
    note_request_names(t_request, header, args, args_size);
    return n;
  }
}

ssize_t write_reply(int fd, struct iovec* iov, int count, void*) {
  if (t_request.fs != nullptr) follow_reply(t_request.fs, fd, t_request, iov, count);
  return writev(fd, iov, count);
}

}  // namespace

KernelRequest& current_kernel_request() { return t_request; }

bool watch_kernel_requests(FspFileSystem* fs) {
  static const struct fuse_custom_io io = {write_reply, read_request, nullptr, nullptr};
  {
    std::unique_lock lock(g_watched_lock);
    g_watched[fs->fuse] = fs;
  }
  struct fuse_session* session = fs->lib->fuse_get_session(fs->fuse);
  return fs->lib->fuse_session_custom_io(session, &io, fs->lib->fuse_session_fd(session)) == 0;
}

void forget_kernel_requests(FspFileSystem* fs) {
  std::unique_lock lock(g_watched_lock);
  g_watched.erase(fs->fuse);
}

FuseHiding fuse_hiding_by_rename(const std::string& to) {
  // An unlink renames nothing a program asked for; a rename's own target is the name it asked for,
  // and any other is the replaced file, hidden first.
  switch (t_request.opcode) {
    case FUSE_UNLINK: return FuseHiding::kUnlinkedFile;
    case FUSE_RENAME:
    case FUSE_RENAME2: return last_level(to) != t_request.new_name ? FuseHiding::kRenameTarget : FuseHiding::kNone;
    default: return FuseHiding::kNone;
  }
}

}  // namespace kxwin
