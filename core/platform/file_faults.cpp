#include "platform/file_faults.h"

#include <atomic>
#include <mutex>

namespace kx::platform {
namespace {

struct Plan {
  uint64_t nth = 0;  // 0: no fault planned
  int error = 0;
  bool sticky = false;
};

constexpr size_t kOps = static_cast<size_t>(FileOp::kCount);
std::mutex plan_mutex;
Plan plans[kOps];
std::atomic<uint64_t> counts[kOps];
std::atomic<bool> armed{false};

}  // namespace

void inject_file_fault(FileOp op, uint64_t nth, int error, bool sticky) {
  std::lock_guard lock(plan_mutex);
  size_t i = static_cast<size_t>(op);
  plans[i] = Plan{counts[i].load() + nth, error, sticky};
  armed = true;
}

void clear_file_faults() {
  std::lock_guard lock(plan_mutex);
  for (size_t i = 0; i < kOps; ++i) {
    plans[i] = Plan{};
    counts[i] = 0;
  }
  armed = false;
}

uint64_t file_op_count(FileOp op) { return counts[static_cast<size_t>(op)].load(); }

int take_file_fault(FileOp op) {
  size_t i = static_cast<size_t>(op);
  uint64_t n = ++counts[i];
  if (!armed.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lock(plan_mutex);
  const Plan& plan = plans[i];
  if (plan.nth == 0) return 0;
  if (n == plan.nth || (plan.sticky && n > plan.nth)) return plan.error;
  return 0;
}

}  // namespace kx::platform
