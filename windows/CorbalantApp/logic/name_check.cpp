#include "logic/name_check.h"

namespace CorbalantApp {

bool IsAcceptableName(std::string_view utf8Name) {
  // The nine characters are ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII.
  return !utf8Name.empty() && utf8Name.find_first_of("/\\:*?\"<>|") == std::string_view::npos;
}

}  // namespace CorbalantApp
