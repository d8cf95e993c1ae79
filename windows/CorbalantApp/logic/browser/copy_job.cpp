#include "logic/browser/copy_job.h"

namespace CorbalantApp {

CopyJob::CopyJob(Work work) {
  thread_ = std::thread([this, work = std::move(work)] {
    result_.status = work([this](uint64_t stepBytes) {
      bytesDone_ += stepBytes;
      return !stop_.load();
    });
    // The reason is kept per thread: it is read here or never.
    if (result_.status != 0) result_.coreMessage = LastFailureReason();
    finished_ = true;
  });
}

CopyJob::~CopyJob() { Stop(); }

void CopyJob::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

CopyResult CopyJob::Result() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace CorbalantApp
