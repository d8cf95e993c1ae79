#include "frame/last_error.h"

namespace kx {
namespace {

// The text lives on the heap behind a plain pointer, which has no destructor: a thread's C++
// thread-local objects are destroyed before the static destructors run at process exit, and a
// static destructor may still call an export. The owner frees the text when the thread ends; a
// text made after that (only during process exit) is never freed.
thread_local std::string* tls_text = nullptr;

struct TextOwner {
  ~TextOwner() {
    delete tls_text;
    tls_text = nullptr;
  }
};

std::string& text() {
  if (tls_text == nullptr) {
    thread_local TextOwner owner;
    tls_text = new std::string;
    (void)owner;
  }
  return *tls_text;
}

}  // namespace

void set_last_error(std::string&& message) { text() = std::move(message); }
void clear_last_error() { text().clear(); }
const std::string& last_error() { return text(); }

}  // namespace kx
