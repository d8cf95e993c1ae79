#include "platform/file_faults.h"

#include <atomic>
#include <cerrno>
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
uint64_t crash_after = 0;  // 0: no crash planned; else the count of changes that survive, plus 1
std::atomic<uint64_t> changes{0};

bool changes_file(FileOp op) {
  return op == FileOp::Write || op == FileOp::Zero || op == FileOp::Truncate || op == FileOp::Rename ||
         op == FileOp::Delete;
}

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
  crash_after = 0;
  changes = 0;
  armed = false;
}

uint64_t file_op_count(FileOp op) { return counts[static_cast<size_t>(op)].load(); }

void inject_crash_after(uint64_t survivors) {
  std::lock_guard lock(plan_mutex);
  crash_after = changes.load() + survivors + 1;
  armed = true;
}

uint64_t file_change_count() { return changes.load(); }

int take_file_fault(FileOp op) {
  size_t i = static_cast<size_t>(op);
  uint64_t n = ++counts[i];
  const uint64_t change = changes_file(op) ? ++changes : 0;
  if (!armed.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lock(plan_mutex);
  if (change != 0 && crash_after != 0 && change >= crash_after) return EIO;
  const Plan& plan = plans[i];
  if (plan.nth == 0) return 0;
  if (n == plan.nth || (plan.sticky && n > plan.nth)) return plan.error;
  return 0;
}

}  // namespace kx::platform
