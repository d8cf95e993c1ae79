#include "vault/policy_bridges.h"

#include <mutex>
#include <utility>

#include "audit/audit_format.h"
#include "audit/audit_record.h"
#include "audit/default_audit.h"
#include "frame/frame.h"
#include "vault/vault_handle.h"

namespace kx {
namespace {

template <typename Callback>
std::pair<Callback, void*> copy_callback(kx_vault& vault, Callback kx_vault::*fn, void* kx_vault::*user) {
  std::lock_guard lock(vault.mutex);
  return {vault.*fn, vault.*user};
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// "caller=" + the signer (or the image path) + " file=" + the path's name hash. The caller's name is
// cut short, at a character boundary, where the whole would not fit in an audit record: a program
// with an over-long name must not be refused without a trace.
std::string denial_detail(const CallerContext& caller, const std::string& path) {
  const std::string& who = caller.signer.empty() ? caller.image_path : caller.signer;
  std::string file = " file=" + audit_hash_name(path);
  std::string detail = "caller=";
  size_t room = kAuditMaxDetail - detail.size() - file.size();
  size_t keep = who.size();
  if (keep > room) {
    keep = room;
    while (keep > 0 && is_continuation_byte(who[keep])) --keep;
  }
  detail.append(who, 0, keep);
  detail += file;
  return detail;
}

}  // namespace

policy::AskFunction ask_bridge(kx_vault& vault) {
  return [&vault](const CallerContext& caller, const std::string& path) {
    auto [ask, user] = copy_callback(vault, &kx_vault::ask, &kx_vault::ask_user);
    if (ask == nullptr) return policy::Action::Deny;
    kx_caller record = to_kx_caller(caller);
    // The policy's decision treats an exception from here as a refusal.
    return policy::action_from_int(static_cast<int>(ask(user, &record, path.c_str())));
  };
}

std::function<void(const CallerContext&, const std::string&)> on_policy_denied(kx_vault& vault) {
  return [&vault](const CallerContext& caller, const std::string& path) {
    append_to_default_audit(AuditEvent::PolicyDenied, vault.container->container_id(),
                            static_cast<int32_t>(Status::PolicyDenied), denial_detail(caller, path));
    auto [deny, user] = copy_callback(vault, &kx_vault::deny, &kx_vault::deny_user);
    if (deny == nullptr) return;
    kx_caller record = to_kx_caller(caller);
    try {
      deny(user, &record, path.c_str());
    } catch (...) {
      // The refusal stands whatever the callback does.
    }
  };
}

}  // namespace kx
