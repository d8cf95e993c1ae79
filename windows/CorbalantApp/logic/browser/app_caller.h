// The application as a caller of the core: every kx_fs_* call that takes a caller passes this
// record, so a vault's export protection decides the window's own reads like any other program's.
#pragma once

#include "kx.h"

namespace CorbalantApp {

inline constexpr char kAppSigner[] = "Lumetrax.App";

// Built once, on first use, from any thread; it stays valid until the process ends.
const kx_caller* AppCaller();

}  // namespace CorbalantApp
