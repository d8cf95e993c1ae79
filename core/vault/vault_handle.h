// The exported handle of an open container: the container it owns, the access policy that lives
// exactly as long as the unlock, and the program's policy callbacks.
#pragma once

#include <memory>
#include <mutex>

#include "container/container.h"
#include "kx.h"
#include "policy/policy.h"

struct kx_vault {
  // Never null while the handle exists.
  std::unique_ptr<kx::Container> container;
  // Declared after the container so it is destroyed before it.
  kx::policy::Policy policy;
  // Outermost lock of the core: nothing else is held when it is taken. It guards the begun file
  // system and the callback pairs below, each pair read or written as one unit, and is released
  // before a callback runs.
  std::mutex mutex;
  kx_fs* fs = nullptr;              // guarded by mutex; at most one begun at a time
  kx_ask_callback ask = nullptr;    // guarded by mutex
  void* ask_user = nullptr;         // guarded by mutex
  kx_deny_callback deny = nullptr;  // guarded by mutex
  void* deny_user = nullptr;        // guarded by mutex
};
