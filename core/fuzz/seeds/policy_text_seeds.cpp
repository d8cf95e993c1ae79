#include "policy/policy.h"
#include "seeds/seeds.h"

namespace kx::fuzz {
namespace {

using policy::Action;

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace

Result<std::vector<Seed>> policy_text_seeds() {
  policy::Policy fresh;

  policy::Policy guarded;
  guarded.set_export_protection(true);
  guarded.set_default(Action::Ask);
  KX_TRY(guarded.set_rule("Lumetrax.App", Action::Allow));
  KX_TRY(guarded.set_rule("/usr/bin/cat", Action::Deny));
  KX_TRY(guarded.set_rule("/opt/tools/a=b c", Action::Ask));
  const std::string exported = guarded.export_text();

  // As a person might leave it after editing: a comment, a blank line, CRLF endings, the other
  // spelling of "on" and a later line that replaces a rule.
  std::string edited = "# kept by hand\n\n" + exported + "export_protection=true\nrule=/usr/bin/cat\tallow";
  return std::vector<Seed>{
      text_seed("fresh.txt", fresh.export_text()),
      text_seed("guarded.txt", exported),
      text_seed("hand_edited.txt", with_crlf(edited)),
  };
}

}  // namespace kx::fuzz
