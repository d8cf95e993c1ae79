// Dialogs answered from a script: each question is recorded, and answered by the next scripted
// answer (no answer left: "取消"). A hook may run while a question is open, as the window's timer can.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "logic/dialogs.h"

namespace CorbalantApp::testing {

class FakeDialogs final : public Dialogs {
 public:
  bool ConfirmAsync(const std::string& title, const std::string& text) override {
    questions.push_back(title + "|" + text);
    if (whileOpen) whileOpen();
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowMessageAsync(const std::string& title, const std::string& text) override {
    messages.push_back(title + "|" + text);
  }
  std::string PromptTextAsync(const std::string&, const std::string&) override { return ""; }

  std::deque<bool> answers;
  std::function<void()> whileOpen;
  std::vector<std::string> questions;
  std::vector<std::string> messages;
};

}  // namespace CorbalantApp::testing
