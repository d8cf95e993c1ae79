// The three questions an action can put to the user. The window answers them with modal dialogs,
// one at a time, while the rest of the program (the 10-second timer included) keeps running;
// tests answer them with fakes.
#pragma once

#include <string>

namespace CorbalantApp {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // True only when the user chose "确定".
  virtual bool ConfirmAsync(const std::string& title, const std::string& text) = 0;
  // Returns once the user has closed the message.
  virtual void ShowMessageAsync(const std::string& title, const std::string& text) = 0;
  // The accepted name, or empty when the prompt was closed any other way ("cancelled").
  virtual std::string PromptTextAsync(const std::string& title, const std::string& initial) = 0;
};

}  // namespace CorbalantApp
