// Exports that change and read a vault's access policy and install the program's ask and deny
// callbacks. The setters leave the thread's last error as it was when they succeed.
#include <mutex>

#include "frame/frame.h"
#include "kx.h"
#include "policy/policy.h"
#include "vault/policy_bridges.h"
#include "vault/vault_handle.h"

namespace kx {
namespace {

constexpr int kInvalidArg = static_cast<int>(Status::InvalidArg);

int null_vault() { return fail_with(kInvalidArg, "null vault"); }

// Success without touching the last error; a failure reports its message.
int report_quietly(const Result<void>& result) { return result.ok() ? 0 : report_error(result.error()); }

}  // namespace
}  // namespace kx

using namespace kx;

extern "C" {

KX_API int kx_policy_set_default(kx_vault* vault, int action) {
  return guarded([&] {
    if (vault == nullptr) return null_vault();
    vault->policy.set_default(policy::action_from_int(action));
    return 0;
  });
}

KX_API int kx_policy_set_rule(kx_vault* vault, const char* key, int action) {
  return guarded([&] {
    if (vault == nullptr || key == nullptr || *key == '\0') return fail_with(kInvalidArg, "null or empty key");
    return report_quietly(vault->policy.set_rule(key, policy::action_from_int(action)));
  });
}

KX_API int kx_policy_remove_rule(kx_vault* vault, const char* key) {
  return guarded([&] {
    if (vault == nullptr || key == nullptr) return fail_with(kInvalidArg, "null argument");
    vault->policy.remove_rule(key);
    return 0;
  });
}

KX_API int kx_policy_clear_rules(kx_vault* vault) {
  return guarded([&] {
    if (vault == nullptr) return null_vault();
    vault->policy.clear_rules();
    return 0;
  });
}

KX_API int kx_policy_set_export_protection(kx_vault* vault, bool on) {
  return guarded([&] {
    if (vault == nullptr) return null_vault();
    vault->policy.set_export_protection(on);
    return 0;
  });
}

KX_API int kx_policy_restore_export_protection(kx_vault* vault, bool on) {
  return kx_policy_set_export_protection(vault, on);
}

KX_API int kx_policy_export(kx_vault* vault, char** text) {
  return guarded([&] {
    if (vault == nullptr || text == nullptr) return fail_with(kInvalidArg, "null argument");
    *text = nullptr;
    char* copy = dup_string(vault->policy.export_text());
    if (copy == nullptr) return fail_with(static_cast<int>(Status::OutOfMemory), "out of memory");
    *text = copy;
    clear_last_error();
    return 0;
  });
}

KX_API int kx_policy_import(kx_vault* vault, const char* text) {
  return guarded([&] {
    if (vault == nullptr || text == nullptr) return fail_with(kInvalidArg, "null argument");
    return report_status(vault->policy.import_text(text));
  });
}

KX_API int kx_policy_set_ask_callback(kx_vault* vault, kx_ask_callback fn, void* user) {
  return guarded([&] {
    if (vault == nullptr) return null_vault();
    {
      std::lock_guard lock(vault->mutex);
      vault->ask = fn;
      vault->ask_user = user;
    }
    // The policy's own lock is never taken under the vault's. Without a function the policy
    // refuses every Ask and remembers nothing, so a callback installed later is asked.
    vault->policy.set_ask(fn != nullptr ? ask_bridge(*vault) : policy::AskFunction{});
    return 0;
  });
}

KX_API int kx_policy_set_deny_callback(kx_vault* vault, kx_deny_callback fn, void* user) {
  return guarded([&] {
    if (vault == nullptr) return null_vault();
    std::lock_guard lock(vault->mutex);
    vault->deny = fn;
    vault->deny_user = user;
    return 0;
  });
}

}  // extern "C"
