// The kx_policy_* exports and the two bridges to a program's ask and deny callbacks. Decisions are
// asked of the vault's policy directly here; the file-system tests reach them through reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "audit/audit_record.h"
#include "kx.h"
#include "vault/policy_bridges.h"
#include "vault/vault_handle.h"
#include "vault_fixture.h"

namespace kx {
namespace {

using policy::Action;

// pid 31337 and reserved 5 are arbitrary values, chosen so the bridge tests can see that both
// fields reach the callback unchanged.
CallerContext caller(std::string signer, std::string image_path) {
  CallerContext c;
  c.pid = 31337;
  c.reserved = 5;
  c.signer = std::move(signer);
  c.image_path = std::move(image_path);
  return c;
}

// What a callback saw of one call, copied while the record was valid.
struct Seen {
  // The callback's kx_caller is only valid during the call, so every field is copied out by value.
  uint32_t size, pid, reserved;
  std::string image_path, signer, path;
  uint8_t is_shell;
};

// Each C string is copied into a std::string, which needs image_path, signer and path to be
// non-null; test 443 relies on an absent signer arriving as "".
Seen record(const kx_caller* c, const char* path) {
  return {c->size, c->pid, c->reserved, c->image_path, c->signer, path, c->is_shell};
}

// An ask and a deny callback that record their calls; the ask answers `answer`.
struct Callbacks {
  // One entry per call of the ask callback, in call order.
  std::vector<Seen> asked;
  std::vector<Seen> denied;
  // An int rather than kx_policy_action, so a test can answer with a value such as 7 that names no
  // action.
  int answer = KX_POLICY_ALLOW;
  // Runs after the call is recorded, so a test can call back into the library while an ask is in
  // progress.
  std::function<void()> inside_ask;

  // Matches the C callback signature; user is the Callbacks object passed at registration.
  static kx_policy_action ask(void* user, const kx_caller* c, const char* path) {
    auto* self = static_cast<Callbacks*>(user);
    self->asked.push_back(record(c, path));
    if (self->inside_ask) self->inside_ask();
    return static_cast<kx_policy_action>(self->answer);
  }
  static void deny(void* user, const kx_caller* c, const char* path) {
    static_cast<Callbacks*>(user)->denied.push_back(record(c, path));
  }
};

// Policy tests that go through the exported C functions and the denial bridge; the vault comes
// from the VaultTest fixture.
class PolicyExportsTest : public VaultTest {
 protected:
  // Protection on, default ask, the ask callback installed.
  VaultPtr asking_vault(Callbacks& callbacks) {
    // Protection goes on first and the ask callback is installed last; EXPECT is used because a
    // helper that returns a value cannot use ASSERT.
    VaultPtr vault = create_vault();
    EXPECT_EQ(kx_policy_set_export_protection(vault.get(), true), 0);
    EXPECT_EQ(kx_policy_set_default(vault.get(), KX_POLICY_ASK), 0);
    EXPECT_EQ(kx_policy_set_ask_callback(vault.get(), &Callbacks::ask, &callbacks), 0);
    return vault;
  }

  // Returns a copy of the exported text, or "" if none was set, and always frees the library's
  // buffer with kx_free.
  static std::string exported(kx_vault* vault) {
    char* text = nullptr;
    EXPECT_EQ(kx_policy_export(vault, &text), 0);
    std::string copy = text != nullptr ? text : "";
    kx_free(text);
    return copy;
  }

  // Keeps only PolicyDenied entries from the audit events the fixture collects.
  std::vector<AuditEntry> denials() const {
    std::vector<AuditEntry> found;
    for (const auto& e : events())
      if (e.event == static_cast<uint8_t>(AuditEvent::PolicyDenied)) found.push_back(e);
    return found;
  }
};

// Every export returns -1 and leaves a message for a null argument. kx_policy_set_rule reports a
// null vault with its null-key message, and import errors pass the parser's message through.
TEST_F(PolicyExportsTest, ArgumentChecks) {
  char* text = nullptr;
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* message;
  };
  VaultPtr vault = create_vault();
  kx_vault* v = vault.get();
  const std::vector<Case> cases = {
      {"set_default", [] { return kx_policy_set_default(nullptr, 0); }, "null vault"},
      {"clear_rules", [] { return kx_policy_clear_rules(nullptr); }, "null vault"},
      {"set_export_protection", [] { return kx_policy_set_export_protection(nullptr, true); }, "null vault"},
      {"restore_export_protection", [] { return kx_policy_restore_export_protection(nullptr, true); }, "null vault"},
      {"set_ask_callback", [] { return kx_policy_set_ask_callback(nullptr, &Callbacks::ask, nullptr); }, "null vault"},
      {"set_deny_callback", [] { return kx_policy_set_deny_callback(nullptr, nullptr, nullptr); }, "null vault"},
      {"set_rule null vault", [] { return kx_policy_set_rule(nullptr, "Acme", 0); }, "null or empty key"},
      {"set_rule null key", [v] { return kx_policy_set_rule(v, nullptr, 0); }, "null or empty key"},
      {"set_rule empty key", [v] { return kx_policy_set_rule(v, "", 0); }, "null or empty key"},
      {"set_rule key with a TAB", [v] { return kx_policy_set_rule(v, "a\tb", 0); },
       "policy: rule key contains a tab or line break"},
      {"remove_rule null vault", [] { return kx_policy_remove_rule(nullptr, "Acme"); }, "null argument"},
      {"remove_rule null key", [v] { return kx_policy_remove_rule(v, nullptr); }, "null argument"},
      {"import null vault", [] { return kx_policy_import(nullptr, ""); }, "null argument"},
      {"import null text", [v] { return kx_policy_import(v, nullptr); }, "null argument"},
      {"import bad text", [v] { return kx_policy_import(v, "default = deny"); }, "policy: unknown key: default "},
      {"export null vault", [&text] { return kx_policy_export(nullptr, &text); }, "null argument"},
      {"export null text", [v] { return kx_policy_export(v, nullptr); }, "null argument"},
  };
  // failed_with checks both the -1 result and the thread's last error message.
  for (const auto& c : cases) EXPECT_TRUE(failed_with(c.call(), -1, c.message)) << c.name;
  // The expected text is a fresh policy's: protection off, default allow, no rules.
  EXPECT_EQ(exported(v), "export_protection=0\ndefault=allow\n") << "no failed call changed the policy";
}

// The setters succeed without touching the thread's last error; export and import clear it.
TEST_F(PolicyExportsTest, OnlyExportAndImportClearTheLastError) {
  VaultPtr vault = create_vault();
  kx_vault* v = vault.get();
  const std::vector<std::pair<const char*, std::function<int()>>> quiet = {
      {"set_default", [v] { return kx_policy_set_default(v, KX_POLICY_DENY); }},
      {"set_rule", [v] { return kx_policy_set_rule(v, "Acme", KX_POLICY_ALLOW); }},
      {"remove_rule, empty key", [v] { return kx_policy_remove_rule(v, ""); }},
      {"clear_rules", [v] { return kx_policy_clear_rules(v); }},
      {"set_export_protection", [v] { return kx_policy_set_export_protection(v, true); }},
      {"restore_export_protection", [v] { return kx_policy_restore_export_protection(v, false); }},
      {"set_ask_callback", [v] { return kx_policy_set_ask_callback(v, nullptr, nullptr); }},
      {"set_deny_callback", [v] { return kx_policy_set_deny_callback(v, &Callbacks::deny, nullptr); }},
  };
  for (const auto& [name, call] : quiet) {
    // Puts "null argument" into the last error before each setter, so a setter that cleared or
    // replaced it would fail the check below.
    ASSERT_EQ(kx_policy_remove_rule(nullptr, nullptr), -1);
    EXPECT_EQ(call(), 0) << name;
    EXPECT_STREQ(kx_last_error_message(), "null argument") << name;
  }
  ASSERT_EQ(kx_policy_remove_rule(nullptr, nullptr), -1);
  // The returned text is discarded; only the effect on the last error is checked.
  exported(v);
  EXPECT_STREQ(kx_last_error_message(), "");
  ASSERT_EQ(kx_policy_remove_rule(nullptr, nullptr), -1);
  // Importing empty text succeeds and clears the last error.
  EXPECT_EQ(kx_policy_import(v, ""), 0);
  EXPECT_STREQ(kx_last_error_message(), "");
}

TEST_F(PolicyExportsTest, SettersShowInTheExportedTextAndImportReplacesIt) {
  VaultPtr vault = create_vault();
  kx_vault* v = vault.get();
  EXPECT_EQ(kx_policy_set_export_protection(v, true), 0);
  // 9 names no action and is exported as ask.
  EXPECT_EQ(kx_policy_set_default(v, 9), 0);  // any other value is ask
  EXPECT_EQ(kx_policy_set_rule(v, "viewer", KX_POLICY_ALLOW), 0);
  EXPECT_EQ(kx_policy_set_rule(v, "Backup", KX_POLICY_DENY), 0);
  // -3 is also exported as ask.
  EXPECT_EQ(kx_policy_set_rule(v, "/usr/bin/x", -3), 0);
  // Rules are listed in byte order: '/' before 'B' before 'v'.
  EXPECT_EQ(exported(v),
            "export_protection=1\ndefault=ask\nrule=/usr/bin/x\task\nrule=Backup\tdeny\nrule=viewer\tallow\n");
  EXPECT_EQ(kx_policy_remove_rule(v, "viewer"), 0);
  // Removing a key that was never set still succeeds.
  EXPECT_EQ(kx_policy_remove_rule(v, "never set"), 0);
  // After restore_export_protection with false, the export reads export_protection=0.
  EXPECT_EQ(kx_policy_restore_export_protection(v, false), 0);
  EXPECT_EQ(exported(v), "export_protection=0\ndefault=ask\nrule=/usr/bin/x\task\nrule=Backup\tdeny\n");
  EXPECT_EQ(kx_policy_clear_rules(v), 0);
  EXPECT_EQ(exported(v), "export_protection=0\ndefault=ask\n");

  const std::string saved = "export_protection=1\ndefault=deny\nrule=Acme\tallow\n";
  // Comments, CRLF endings and "true" are accepted; the export normalises them to "1" and LF.
  EXPECT_EQ(kx_policy_import(v, "# saved\r\nexport_protection=true\r\ndefault=deny\r\nrule=Acme\tallow\r\n"), 0);
  EXPECT_EQ(exported(v), saved);
  // An empty rule key makes the whole import fail, with the parser's message as the last error.
  EXPECT_EQ(kx_policy_import(v, "rule=\tallow"), -1);
  EXPECT_STREQ(kx_last_error_message(), "policy: malformed rule: \tallow");
  EXPECT_EQ(exported(v), saved) << "a failed import changes nothing";
}

TEST_F(PolicyExportsTest, AskCallbackSeesTheCallerAndItsAnswerIsRemembered) {
  Callbacks callbacks;
  VaultPtr vault = asking_vault(callbacks);
  // Decisions are asked of the vault's policy object directly, bypassing any file read.
  policy::Policy& policy = vault->policy;

  EXPECT_EQ(policy.decide(caller("Acme", "/opt/acme/bin/view"), "/docs/a.txt"), Action::Allow);
  ASSERT_EQ(callbacks.asked.size(), 1u);
  const Seen& seen = callbacks.asked[0];
  // The size field the callback sees reads 40.
  EXPECT_EQ(seen.size, 40u);
  EXPECT_EQ(seen.pid, 31337u);
  EXPECT_EQ(seen.reserved, 5u);
  EXPECT_EQ(seen.signer, "Acme");
  EXPECT_EQ(seen.image_path, "/opt/acme/bin/view");
  EXPECT_EQ(seen.path, "/docs/a.txt");
  EXPECT_EQ(seen.is_shell, 0);

  // The signer is the key, so a different image path and file still reuse the remembered answer
  // without asking.
  EXPECT_EQ(policy.decide(caller("Acme", "/elsewhere"), "/b.txt"), Action::Allow);
  EXPECT_EQ(callbacks.asked.size(), 1u) << "the answer for the key is remembered";
  EXPECT_EQ(kx_policy_set_default(vault.get(), KX_POLICY_ASK), 0);
  EXPECT_EQ(policy.decide(caller("Acme", ""), "/c.txt"), Action::Allow);
  EXPECT_EQ(callbacks.asked.size(), 1u) << "setting the default forgets no answer";

  callbacks.answer = KX_POLICY_DENY;
  // Setting a rule for the key forgets its remembered answer, so the next decision asks again and
  // now gets Deny.
  EXPECT_EQ(kx_policy_set_rule(vault.get(), "Acme", KX_POLICY_ASK), 0);
  EXPECT_EQ(policy.decide(caller("Acme", ""), "/c.txt"), Action::Deny);
  EXPECT_EQ(callbacks.asked.size(), 2u) << "setting the key's rule forgets its answer";

  callbacks.answer = 7;
  // With an empty signer the key is the image path, a new key, so the callback is asked; its
  // answer 7 is not allow and comes out as Deny.
  EXPECT_EQ(policy.decide(caller("", "/usr/bin/other"), "/d.txt"), Action::Deny);
  ASSERT_EQ(callbacks.asked.size(), 3u);
  EXPECT_EQ(callbacks.asked[2].signer, "") << "an absent signer arrives as an empty string";
}

TEST_F(PolicyExportsTest, ClearedAskCallbackDeniesWithoutACallAndRemembersNothing) {
  Callbacks callbacks;
  VaultPtr vault = asking_vault(callbacks);
  EXPECT_EQ(kx_policy_set_ask_callback(vault.get(), nullptr, nullptr), 0);
  // With no callback, an ask becomes Deny. Nothing is remembered, so reinstalling the callback
  // leads to a real ask that answers Allow.
  EXPECT_EQ(vault->policy.decide(caller("Acme", ""), "/f"), Action::Deny);
  EXPECT_TRUE(callbacks.asked.empty());
  EXPECT_EQ(kx_policy_set_ask_callback(vault.get(), &Callbacks::ask, &callbacks), 0);
  EXPECT_EQ(vault->policy.decide(caller("Acme", ""), "/f"), Action::Allow);
  EXPECT_EQ(callbacks.asked.size(), 1u);
}

// The ask callback runs with no core lock held: it may change the policy and the callbacks.
TEST_F(PolicyExportsTest, AskCallbackMayCallBackIntoTheLibrary) {
  Callbacks callbacks;
  VaultPtr vault = asking_vault(callbacks);
  kx_vault* v = vault.get();
  // Each of these calls uses the policy's state; the test would deadlock if decide held a
  // non-recursive lock while running the callback.
  callbacks.inside_ask = [&] {
    EXPECT_EQ(kx_policy_set_rule(v, "Other", KX_POLICY_DENY), 0);
    EXPECT_EQ(kx_policy_set_deny_callback(v, &Callbacks::deny, &callbacks), 0);
    EXPECT_EQ(kx_policy_set_ask_callback(v, &Callbacks::ask, &callbacks), 0);
    exported(v);
  };
  EXPECT_EQ(v->policy.decide(caller("Acme", ""), "/f"), Action::Allow);
  // The rule set during the ask appears in the export, but the remembered answer for Acme does
  // not: remembered answers are not rules.
  EXPECT_EQ(exported(v), "export_protection=1\ndefault=ask\nrule=Other\tdeny\n");
}

TEST_F(PolicyExportsTest, DenyBridgeAuditsTheDenialThenCallsTheDenyCallback) {
  VaultPtr vault = create_vault();
  Callbacks callbacks;
  // The bridge is a callable that audits a denial and then calls the deny callback, if one is
  // installed.
  auto denied = on_policy_denied(*vault);

  // No deny callback is installed yet; the denial is still audited.
  denied(caller("Acme", "/opt/acme/view"), "/docs/a.txt");  // no deny callback yet
  ASSERT_EQ(kx_policy_set_deny_callback(vault.get(), &Callbacks::deny, &callbacks), 0);
  denied(caller("", "/usr/bin/cat"), "/docs/b.txt");

  auto found = denials();
  ASSERT_EQ(found.size(), 2u);
  // The caller part is the signer when there is one, else the image path; the file appears only as
  // audit_hash_name's value, never as the plain path.
  EXPECT_EQ(found[0].detail, "caller=Acme file=" + audit_hash_name("/docs/a.txt"));
  EXPECT_EQ(found[1].detail, "caller=/usr/bin/cat file=" + audit_hash_name("/docs/b.txt"));
  for (const auto& e : found) {
    // Every denial record carries result -9 and the vault's container id.
    EXPECT_EQ(e.result, -9);
    EXPECT_EQ(hex_id(e), geometry(vault.get()).container_id);
  }
  ASSERT_EQ(callbacks.denied.size(), 1u);
  EXPECT_EQ(callbacks.denied[0].image_path, "/usr/bin/cat");
  EXPECT_EQ(callbacks.denied[0].path, "/docs/b.txt");
  EXPECT_EQ(callbacks.denied[0].pid, 31337u);

  EXPECT_EQ(kx_policy_set_deny_callback(vault.get(), nullptr, nullptr), 0);
  denied(caller("Acme", ""), "/c");
  EXPECT_EQ(callbacks.denied.size(), 1u) << "a cleared callback is not called";
  EXPECT_EQ(denials().size(), 3u);
}

// A caller name too long for an audit record is cut (never inside a character) rather than
// leaving the denial unaudited.
TEST_F(PolicyExportsTest, DenialOfACallerWithAnOverlongNameIsStillAudited) {
  VaultPtr vault = create_vault();
  const std::string prefix = "caller=";
  const std::string file = " file=" + audit_hash_name("/f");
  // Bytes left for the caller name once the prefix and file part fit inside kAuditMaxDetail.
  const size_t room = kAuditMaxDetail - prefix.size() - file.size();
  std::string image = "/" + std::string(4200, 'x');
  // The two bytes of one UTF-8 character sit at room - 1 and room, so a cut after room bytes would
  // split it; the expected detail keeps room - 1 bytes and drops the whole character.
  image.replace(room - 1, 2, "\xC3\xA4");  // an "ä" across the cut
  on_policy_denied(*vault)(caller("", image), "/f");
  auto found = denials();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].detail, prefix + image.substr(0, room - 1) + file);
}

}  // namespace
}  // namespace kx
