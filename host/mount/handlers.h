// The request handlers: each request of a program on the mount becomes kx_fs_* calls on the
// volume's file system, with the requesting process as the caller.
#pragma once

#include "fsp/fsp.h"

namespace kxwin {

const FspFileSystemInterface& host_interface();

}  // namespace kxwin
