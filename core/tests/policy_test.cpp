/*
 * Tests policy::Policy directly. decide checks, in order, export protection, shell callers, a
 * signer rule, an image-path rule and the default, then turns any resulting ask over to the ask
 * function. An asked answer is remembered per key, the signer or else the image path, until a
 * change touches that key's rule or replaces the rules. The ask function runs without blocking
 * other decisions or changes. Further tests pin down action parsing and integer mapping, the exact
 * sorted export text, and import's line rules. They also show that import applies nothing when any
 * line fails, and that set_rule refuses keys that would break the text format.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "policy/policy.h"

namespace kx::policy {
namespace {

// Every caller here has pid 4242, which the ask test checks for in what the ask function saw.
CallerContext caller(std::string signer, std::string image_path, bool is_shell = false) {
  CallerContext c;
  c.pid = 4242;
  c.signer = std::move(signer);
  c.image_path = std::move(image_path);
  c.is_shell = is_shell;
  return c;
}

// A policy whose ask function counts its calls and gives a fixed answer.
struct AskingPolicy {
  // The ask lambda captures this, so the object must stay where it was built; the atomic members
  // already make it non-copyable.
  Policy policy;
  // Atomic, because the ask function may run on another thread from the one reading the count.
  std::atomic<int> asked{0};
  // Atomic, so a test can change the answer between decisions while the function stays installed.
  std::atomic<Action> answer{Action::Allow};

  AskingPolicy() {
    policy.set_ask([this](const CallerContext&, const std::string&) {
      ++asked;
      return answer.load();
    });
  }
};

// One row of the decision table: policy settings, the caller, the expected action, and how often
// the ask function must run.
struct DecisionCase {
  const char* name;
  bool protection;
  Action default_action;
  std::vector<std::pair<std::string, Action>> rules;
  CallerContext who;
  Action expected;
  int expected_asks;
};

// With protection off every caller is allowed, even against a deny rule. With protection on, a
// shell is denied without asking, whatever the rules or default. A signer rule beats an image-path
// rule, and the image rule applies when the signer is empty or has no rule. Keys match whole and
// case-sensitively. A default ask for a caller with neither signer nor image path is denied
// without asking.
TEST(PolicyDecide, DecisionTable) {
  const Action A = Action::Allow, D = Action::Deny, Q = Action::Ask;
  const std::vector<DecisionCase> cases = {
      {"protection off allows a shell", false, D, {}, caller("", "/bin/sh", true), A, 0},
      {"protection off ignores a deny rule", false, D, {{"Acme", D}}, caller("Acme", "/x"), A, 0},
      {"shell denied despite allow rules", true, A, {{"Acme", A}, {"/usr/bin/fm", A}},
       caller("Acme", "/usr/bin/fm", true), D, 0},
      {"shell denied without asking", true, Q, {}, caller("Acme", "/usr/bin/fm", true), D, 0},
      {"default allow", true, A, {}, caller("Acme", "/x"), A, 0},
      {"default deny", true, D, {}, caller("Acme", "/x"), D, 0},
      {"signer rule wins over image rule (allow)", true, D, {{"Acme", A}, {"/x", D}}, caller("Acme", "/x"), A, 0},
      {"signer rule wins over image rule (deny)", true, A, {{"Acme", D}, {"/x", A}}, caller("Acme", "/x"), D, 0},
      {"empty signer: image rule", true, A, {{"/x", D}}, caller("", "/x"), D, 0},
      {"signer without rule: image rule", true, D, {{"/x", A}}, caller("Other", "/x"), A, 0},
      {"rules match whole keys, case-sensitive", true, D, {{"acme", A}, {"/X", A}}, caller("Acme", "/x"), D, 0},
      {"rule ask goes to the ask function", true, D, {{"Acme", Q}}, caller("Acme", "/x"), A, 1},
      {"default ask goes to the ask function", true, Q, {}, caller("", "/x"), A, 1},
      {"default ask, no identity: deny unasked", true, Q, {}, caller("", ""), D, 0},
  };
  // A fresh policy per case, so no answer remembered by one case can affect the next.
  for (const auto& c : cases) {
    AskingPolicy p;
    p.policy.set_export_protection(c.protection);
    p.policy.set_default(c.default_action);
    for (const auto& [key, action] : c.rules) ASSERT_TRUE(p.policy.set_rule(key, action).ok());
    EXPECT_EQ(p.policy.decide(c.who, "/secret.txt"), c.expected) << c.name;
    EXPECT_EQ(p.asked, c.expected_asks) << c.name;
  }
}

// An asked answer is remembered under the signer when one is set, else under the image path.
TEST(PolicyDecide, AskSeesCallerAndPathAndAnswersAreRememberedPerKey) {
  Policy policy;
  policy.set_export_protection(true);
  policy.set_default(Action::Ask);
  std::vector<std::pair<uint32_t, std::string>> seen;
  policy.set_ask([&](const CallerContext& who, const std::string& path) {
    seen.emplace_back(who.pid, path);
    return Action::Allow;
  });
  EXPECT_EQ(policy.decide(caller("Acme", "/x"), "/a.txt"), Action::Allow);
  // Same signer, other image path and file: answered from memory, so the function sees only the
  // first call.
  EXPECT_EQ(policy.decide(caller("Acme", "/y"), "/b.txt"), Action::Allow);  // same key: the signer
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(4242u, std::string("/a.txt")));
  // An empty signer makes the image path the key, which has no remembered answer yet.
  EXPECT_EQ(policy.decide(caller("", "/x"), "/c.txt"), Action::Allow);  // a new key: the image path
  EXPECT_EQ(seen.size(), 2u);
}

// Deny, Ask and an out-of-range value are all remembered as Deny, so the second decision asks
// nothing. The export stays unchanged, because remembered answers are not rules.
TEST(PolicyDecide, AnswersOtherThanAllowAreRememberedAsDeny) {
  for (Action answer : {Action::Deny, Action::Ask, static_cast<Action>(7)}) {
    AskingPolicy p;
    p.answer = answer;
    p.policy.set_export_protection(true);
    p.policy.set_default(Action::Ask);
    EXPECT_EQ(p.policy.decide(caller("Acme", ""), "/f"), Action::Deny);
    EXPECT_EQ(p.policy.decide(caller("Acme", ""), "/f"), Action::Deny);
    EXPECT_EQ(p.asked, 1) << static_cast<int>(answer);
    EXPECT_EQ(p.policy.export_text(), "export_protection=1\ndefault=ask\n");
  }
}

// An exception from the ask function counts as a Deny answer and is remembered, so the function
// runs only once.
TEST(PolicyDecide, ThrowingAskIsARememberedDeny) {
  Policy policy;
  policy.set_export_protection(true);
  policy.set_default(Action::Ask);
  int asked = 0;
  policy.set_ask([&](const CallerContext&, const std::string&) -> Action {
    ++asked;
    throw std::runtime_error("dialog failed");
  });
  EXPECT_EQ(policy.decide(caller("Acme", ""), "/f"), Action::Deny);
  EXPECT_EQ(policy.decide(caller("Acme", ""), "/f"), Action::Deny);
  EXPECT_EQ(asked, 1);
}

// With an empty function, an ask becomes Deny and nothing is remembered; once a function is
// installed, the same key is asked.
TEST(PolicyDecide, WithoutAskFunctionDeniesAndRemembersNothing) {
  AskingPolicy p;
  p.policy.set_ask({});
  p.policy.set_export_protection(true);
  p.policy.set_default(Action::Ask);
  EXPECT_EQ(p.policy.decide(caller("Acme", ""), "/f"), Action::Deny);
  p.policy.set_ask([&](const CallerContext&, const std::string&) {
    ++p.asked;
    return Action::Allow;
  });
  EXPECT_EQ(p.policy.decide(caller("Acme", ""), "/f"), Action::Allow);
  EXPECT_EQ(p.asked, 1);
}

// Which changes forget a remembered answer: those that touch the key's rule or replace the rules.
TEST(PolicyDecide, RememberedAnswersAreForgottenOnlyByRuleChanges) {
  // Each change says whether it should forget the answer remembered for "Acme".
  struct Change {
    const char* name;
    std::function<void(AskingPolicy&)> apply;
    bool forgets;
  };
  const std::vector<Change> changes = {
      {"set_default", [](AskingPolicy& p) { p.policy.set_default(Action::Ask); }, false},
      {"set_export_protection", [](AskingPolicy& p) { p.policy.set_export_protection(true); }, false},
      {"set_ask",
       [](AskingPolicy& p) {
         p.policy.set_ask([&p](const CallerContext&, const std::string&) {
           ++p.asked;
           return p.answer.load();
         });
       },
       false},
      {"rule for another key", [](AskingPolicy& p) { ASSERT_TRUE(p.policy.set_rule("Other", Action::Ask).ok()); }, false},
      {"remove another key", [](AskingPolicy& p) { p.policy.remove_rule("Other"); }, false},
      {"set_rule for the key", [](AskingPolicy& p) { ASSERT_TRUE(p.policy.set_rule("Acme", Action::Ask).ok()); }, true},
      {"remove_rule for the key", [](AskingPolicy& p) { p.policy.remove_rule("Acme"); }, true},
      {"clear_rules", [](AskingPolicy& p) { p.policy.clear_rules(); }, true},
      {"import_text",
       [](AskingPolicy& p) { ASSERT_TRUE(p.policy.import_text("export_protection=1\ndefault=ask\n").ok()); }, true},
  };
  // Remembers Allow for Acme, applies the change, then switches the answer to Deny. If the answer
  // was forgotten, the second decision asks again and gets Deny; otherwise it still gets Allow
  // from memory.
  for (const auto& change : changes) {
    AskingPolicy p;
    p.policy.set_export_protection(true);
    p.policy.set_default(Action::Ask);
    ASSERT_EQ(p.policy.decide(caller("Acme", ""), "/f"), Action::Allow);
    change.apply(p);
    p.answer = Action::Deny;
    EXPECT_EQ(p.policy.decide(caller("Acme", ""), "/f"), change.forgets ? Action::Deny : Action::Allow)
        << change.name;
    EXPECT_EQ(p.asked, change.forgets ? 2 : 1) << change.name;
  }
}

// The ask function runs without the policy lock: while one caller's question waits for an answer,
// other decisions (even for the same key) and changes go ahead; the answer given last is remembered.
TEST(PolicyDecide, SlowAskBlocksNoOtherDecision) {
  // The allow rule for the viewer gives a decision that needs no ask, to check it is not held up
  // by the pending one.
  Policy policy;
  policy.set_export_protection(true);
  policy.set_default(Action::Ask);
  ASSERT_TRUE(policy.set_rule("/usr/bin/viewer", Action::Allow).ok());

  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  // The first call signals that it has entered and blocks until released, then answers Deny; every
  // later call answers Allow.
  policy.set_ask([&](const CallerContext&, const std::string&) {
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
      return Action::Deny;
    }
    return Action::Allow;
  });

  // Ask is only a starting value; the thread always overwrites it with the decision.
  Action first = Action::Ask;
  std::thread asker([&] { first = policy.decide(caller("Acme", ""), "/f"); });
  // Wait until the first ask is in progress before starting the other decisions.
  entered.get_future().wait();

  auto others = std::async(std::launch::async, [&] {
    std::vector<Action> results;
    results.push_back(policy.decide(caller("", "/usr/bin/viewer"), "/g"));
    // The pending ask has not stored anything, so this is the second call; it answers Allow, which
    // is remembered.
    results.push_back(policy.decide(caller("Acme", ""), "/f"));  // asks again: nothing remembered yet
    // A policy change while the first ask is still waiting must not block either.
    policy.set_default(Action::Ask);
    // Answered from the Allow remembered by the second call, without a third ask.
    results.push_back(policy.decide(caller("Acme", ""), "/f"));  // remembered now
    return results;
  });
  // Release comes before the assertion, so the asker thread can finish and join even if the others
  // timed out.
  bool went_ahead = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  asker.join();
  ASSERT_TRUE(went_ahead) << "a decision waited for another caller's ask function";
  EXPECT_EQ(others.get(), (std::vector<Action>{Action::Allow, Action::Allow, Action::Allow}));
  EXPECT_EQ(first, Action::Deny);
  // The first ask finishes last, so its Deny replaces the remembered Allow.
  EXPECT_EQ(policy.decide(caller("Acme", ""), "/f"), Action::Deny);  // the later answer stays
  EXPECT_EQ(calls, 2);
}

// Only the exact lowercase words parse; there is no trimming or case folding, and the error quotes
// the word as given. Integers map 0 to Allow, 1 to Deny and anything else to Ask.
TEST(PolicyActions, ParseAndInterfaceValues) {
  EXPECT_EQ(parse_action("allow").value(), Action::Allow);
  EXPECT_EQ(parse_action("deny").value(), Action::Deny);
  EXPECT_EQ(parse_action("ask").value(), Action::Ask);
  for (const char* word : {"Allow", "ALLOW", " allow", "allow ", "", "yes"}) {
    auto r = parse_action(word);
    ASSERT_FALSE(r.ok()) << word;
    EXPECT_EQ(r.error().code, Status::InvalidArg);
    EXPECT_EQ(r.error().message, std::string("unknown policy action: ") + word);
  }
  EXPECT_EQ(action_from_int(0), Action::Allow);
  EXPECT_EQ(action_from_int(1), Action::Deny);
  for (int v : {2, 3, 7, -1}) EXPECT_EQ(action_from_int(v), Action::Ask) << v;
}

// Rules are sorted by byte value: '/' (0x2F) before 'Z' (0x5A) before lowercase, so "Zeta" and
// "zeta" stay two separate rules.
TEST(PolicyText, ExportIsExactAndSorted) {
  Policy policy;
  EXPECT_EQ(policy.export_text(), "export_protection=0\ndefault=allow\n");
  policy.set_export_protection(true);
  policy.set_default(Action::Deny);
  ASSERT_TRUE(policy.set_rule("zeta", Action::Allow).ok());
  ASSERT_TRUE(policy.set_rule("/usr/bin/b", Action::Ask).ok());
  ASSERT_TRUE(policy.set_rule("alpha", Action::Deny).ok());
  ASSERT_TRUE(policy.set_rule("Zeta", Action::Allow).ok());
  ASSERT_TRUE(policy.set_rule("caf\xc3\xa9", Action::Deny).ok());
  EXPECT_EQ(policy.export_text(),
            "export_protection=1\ndefault=deny\n"
            "rule=/usr/bin/b\task\nrule=Zeta\tallow\nrule=alpha\tdeny\nrule=caf\xc3\xa9\tdeny\nrule=zeta\tallow\n");
}

// Lines starting with '#' and blank lines are skipped, and a CR before LF is dropped. Only the
// first '=' splits a key from its value, a TAB splits a rule key from its action, and the last
// line for a key wins.
TEST(PolicyText, ImportSkipsCommentsAndBlankLinesAndToleratesCrlf) {
  Policy policy;
  ASSERT_TRUE(policy
                  .import_text("# saved by the application\r\n"
                               "\r\n"
                               "export_protection=true\r\n"
                               "default=ask\r\n"
                               "\n"
                               "rule=Acme Corp\tallow\r\n"
                               "rule=/opt/a=b/tool\tdeny\r\n"   // only the line's first "=" splits
                               "rule=Acme Corp\tdeny\r\n"       // a later line replaces the rule
                               "rule=/bin/x\tallow")              // the last line needs no LF
                  .ok());
  EXPECT_EQ(policy.export_text(),
            "export_protection=1\ndefault=ask\n"
            "rule=/bin/x\tallow\nrule=/opt/a=b/tool\tdeny\nrule=Acme Corp\tdeny\n");
}

// Only exactly "1" or "true" turns protection on; any other value, even an empty one, turns it off
// without an error. Each case starts from the opposite setting, so the change shows.
TEST(PolicyText, ExportProtectionValues) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"1", true}, {"true", true}, {"0", false}, {"TRUE", false}, {"yes", false},
      {" 1", false}, {"1 ", false}, {"", false}, {"2", false},
  };
  for (const auto& [value, on] : cases) {
    Policy policy;
    policy.set_export_protection(!on);
    ASSERT_TRUE(policy.import_text(std::string("export_protection=") + value + "\n").ok()) << value;
    EXPECT_EQ(policy.export_text(), on ? "export_protection=1\ndefault=allow\n" : "export_protection=0\ndefault=allow\n")
        << value;
  }
}

// Import replaces the whole policy: a missing default line means allow, a missing protection line
// means off, and rules not listed are dropped.
TEST(PolicyText, AbsentLinesResetTheirSettings) {
  Policy policy;
  policy.set_export_protection(true);
  policy.set_default(Action::Deny);
  ASSERT_TRUE(policy.set_rule("Acme", Action::Allow).ok());
  ASSERT_TRUE(policy.import_text("export_protection=1\n").ok());
  EXPECT_EQ(policy.export_text(), "export_protection=1\ndefault=allow\n");
  ASSERT_TRUE(policy.set_rule("Acme", Action::Allow).ok());
  ASSERT_TRUE(policy.import_text("").ok());
  EXPECT_EQ(policy.export_text(), "export_protection=0\ndefault=allow\n");
}

// Keys that look like a comment, contain '=' or spaces, or are not ASCII survive export and
// import, because a key starts after "rule=" and ends at the TAB.
TEST(PolicyText, ExportedTextImportsToTheSamePolicy) {
  Policy policy;
  policy.set_export_protection(true);
  policy.set_default(Action::Ask);
  for (const char* key : {"#not a comment", "a=b", " spaced key ", "/home/u/My Apps/x", "caf\xc3\xa9"})
    ASSERT_TRUE(policy.set_rule(key, Action::Deny).ok()) << key;
  std::string text = policy.export_text();
  Policy copy;
  ASSERT_TRUE(copy.import_text(text).ok());
  EXPECT_EQ(copy.export_text(), text);
}

// Lines without '=' are malformed, including an indented comment. Setting names are exact and
// case-sensitive, so "default " and "Default" are unknown. Action text is taken verbatim, so a
// trailing space, a TAB or a second CR becomes part of it. A bad second line means the valid first
// line is not applied either.
TEST(PolicyText, ImportErrorsLeaveThePolicyUnchanged) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"export_protection=0\nno equals sign\n", "policy: malformed line: no equals sign"},
      {"no equals sign\r\n", "policy: malformed line: no equals sign"},
      {"default = deny\n", "policy: unknown key: default "},
      {"Default=deny\n", "policy: unknown key: Default"},
      {" # indented comment\n", "policy: malformed line:  # indented comment"},
      {"default=Deny\n", "unknown policy action: Deny"},
      {"default=\n", "unknown policy action: "},
      {"rule=Acme allow\n", "policy: malformed rule: Acme allow"},
      {"rule=\tallow\n", "policy: malformed rule: \tallow"},
      {"rule=Acme\tallow \n", "unknown policy action: allow "},
      {"rule=Acme\tallow\tdeny\n", "unknown policy action: allow\tdeny"},
      {"rule=Acme\tallow\r\r\n", "unknown policy action: allow\r"},
      {"rule=Acme\tallow\nrule=Beta\tmaybe\n", "unknown policy action: maybe"},
  };
  // Each case starts from a non-default policy with one rule, so a partly applied import would
  // change the export.
  for (const auto& [text, message] : cases) {
    Policy policy;
    policy.set_export_protection(true);
    policy.set_default(Action::Deny);
    ASSERT_TRUE(policy.set_rule("Kept", Action::Ask).ok());
    std::string before = policy.export_text();
    auto r = policy.import_text(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().code, Status::InvalidArg) << text;
    EXPECT_EQ(r.error().message, message) << text;
    EXPECT_EQ(policy.export_text(), before) << text;
  }
}

// A rule key is written between "rule=" and a TAB on a line of its own: a key holding a line break or
// a TAB would smuggle extra lines into the saved text (switching protection off on the next unlock).
TEST(PolicyText, KeysThatWouldBreakTheTextAreRefused) {
  // set_rule refuses an empty key and any key holding a TAB, CR or LF, so the policy stays
  // unchanged.
  Policy policy;
  policy.set_export_protection(true);
  std::string before = policy.export_text();
  for (const char* key : {"x\tallow\nexport_protection=0", "a\nb", "a\rb", "a\tb", "trailing\r", ""}) {
    auto r = policy.set_rule(key, Action::Allow);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error().code, Status::InvalidArg) << key;
  }
  EXPECT_EQ(policy.export_text(), before);

  // The one such key a text can carry is a CR inside the line.
  auto r = policy.import_text("rule=a\rb\tallow\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, Status::InvalidArg);
  EXPECT_EQ(r.error().message, "policy: rule key contains a tab or line break");
  EXPECT_EQ(policy.export_text(), before);
}

}  // namespace
}  // namespace kx::policy
