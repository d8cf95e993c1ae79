// The access policy of an open container: while export protection is on, it decides for each
// process that wants to read the container's files whether it may.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "frame/caller_context.h"
#include "frame/result.h"

namespace kx::policy {

enum class Action : uint8_t { Allow = 0, Deny = 1, Ask = 2 };

// An action as callers pass it across the interface: 0 allow, 1 deny, anything else ask.
Action action_from_int(int value);

// Exactly "allow", "deny" or "ask".
Result<Action> parse_action(std::string_view word);

// Answers an Ask for a caller; called with no policy lock held, so it may take its time.
using AskFunction = std::function<Action(const CallerContext& caller, const std::string& path)>;

// The settings the policy text carries. Rule keys are signer names or image paths, compared byte
// for byte.
struct Settings {
  bool export_protection = false;
  Action default_action = Action::Allow;
  std::map<std::string, Action, std::less<>> rules;
};

// The policy text: one "key=value" line each, ended by LF; the rules in ascending byte order.
std::string format_policy_text(const Settings& settings);
// All or nothing: the first bad line is the error. Lines absent from the text keep their defaults.
Result<Settings> parse_policy_text(std::string_view text);

// A rule key ends up between "rule=" and a TAB on a line of its own in the policy text: it must be
// non-empty and hold no TAB, CR or LF, or the text would read back as something else.
Result<void> check_rule_key(std::string_view key);

class Policy {
 public:
  Policy() = default;
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  // Allow or Deny, never Ask. `path` is handed to the ask function only; rules match the caller.
  Action decide(const CallerContext& caller, const std::string& path);

  // Setting or removing a key's rule forgets the answer remembered for that key.
  Result<void> set_rule(const std::string& key, Action action);
  void remove_rule(std::string_view key);
  void clear_rules();
  void set_default(Action action);
  void set_export_protection(bool on);
  // Whether decisions look at the caller at all: while protection is off, every caller may read.
  bool export_protection() const;
  // An empty function turns every Ask into Deny.
  void set_ask(AskFunction ask);

  // Replaces protection, default and rules and forgets every answer; a failed import changes nothing.
  Result<void> import_text(std::string_view text);
  std::string export_text() const;

 private:
  mutable std::mutex mutex_;
  Settings settings_;                                  // guarded by mutex_
  std::map<std::string, Action, std::less<>> answers_;  // guarded by mutex_; only Allow or Deny
  AskFunction ask_;                                    // guarded by mutex_
};

}  // namespace kx::policy
