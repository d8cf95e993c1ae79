// What connects a vault's policy and its file system to the program's ask and deny callbacks. Both
// bridges copy the callback under the vault's mutex and call it with no core lock held.
#pragma once

#include <functional>
#include <string>

#include "frame/caller_context.h"
#include "policy/policy.h"

struct kx_vault;

namespace kx {

// The policy's ask function while the vault has an ask callback: the callback's answer, or Deny
// when the callback was removed meanwhile.
policy::AskFunction ask_bridge(kx_vault& vault);

// The file system's hook for a refused read: audits "policy_denied" under the vault's container,
// naming the caller and a hash of the path, then tells the deny callback when one is set.
std::function<void(const CallerContext& caller, const std::string& path)> on_policy_denied(kx_vault& vault);

}  // namespace kx
