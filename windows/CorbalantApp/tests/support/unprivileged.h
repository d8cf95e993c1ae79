// Permission cases need a user that permissions stop: root reads a file of mode 000.
#pragma once

#include <functional>
#include <string>

namespace CorbalantApp::testing {

// Runs body in a forked child, as the user nobody when the test runs as root (the tree at `tree`
// is handed to that user first), else as the current user. Returns the body's result, which the
// child exits with, or -1 when the child could not run it.
int RunUnprivileged(const std::string& tree, const std::function<int()>& body);

}  // namespace CorbalantApp::testing
