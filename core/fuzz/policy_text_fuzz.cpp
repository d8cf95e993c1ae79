// Policy text from anywhere (a vault list edited by hand, a damaged state file): the import either
// takes all of it or nothing, and what it takes is exported as a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "policy/policy.h"

namespace {

using kx::policy::Action;
using kx::policy::Policy;

// A policy that differs from the fresh one in every setting, so a partial import would show.
void set_up_non_default(Policy& policy) {
  policy.set_export_protection(true);
  policy.set_default(Action::Deny);
  FUZZ_CHECK(policy.set_rule("before-import", Action::Ask).ok());
}

// Each rule decides for a caller signed with its key; with no ask function an Ask is a refusal.
void check_rules_decide(Policy& policy, const kx::policy::Settings& settings) {
  for (const auto& [key, action] : settings.rules) {
    kx::CallerContext caller;
    caller.signer = key;
    Action expected = !settings.export_protection || action == Action::Allow ? Action::Allow : Action::Deny;
    FUZZ_CHECK(policy.decide(caller, "/file") == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Policy policy;
  set_up_non_default(policy);
  const std::string before = policy.export_text();
  auto imported = policy.import_text(text);
  if (!imported.ok()) {
    FUZZ_CHECK(imported.error().code == kx::Status::InvalidArg);
    FUZZ_CHECK(policy.export_text() == before);
    return 0;
  }

  const std::string exported = policy.export_text();
  auto settings = kx::policy::parse_policy_text(exported);
  FUZZ_CHECK(settings.ok());
  Policy again;
  FUZZ_CHECK(again.import_text(exported).ok());
  FUZZ_CHECK(again.export_text() == exported);
  check_rules_decide(policy, settings.value());
  return 0;
}
