// The exported handle of an open container: the container it owns and the access policy that lives
// exactly as long as the unlock.
#pragma once

#include <memory>

#include "container/container.h"
#include "kx.h"
#include "policy/policy.h"

struct kx_vault {
  // Never null while the handle exists.
  std::unique_ptr<kx::Container> container;
  // Declared after the container so it is destroyed before it.
  kx::policy::Policy policy;
};
