// The exported records of the vault calls turned into the container's own requests and back.
#pragma once

#include "container/container.h"
#include "kx.h"

namespace kx {

struct CreateRequest {
  CreateParams params;
  const char* volume_label = nullptr;  // null: the default label
};

// Reads the caller's record by its size prefix: fields past it take their defaults.
CreateRequest read_create_params(const kx_create_params& caller);
// A null record turns panic_wipe on; a record's own fields are taken as given.
OpenOptions to_open_options(const kx_open_options* options);
kx_geometry geometry_of(const Container& container);

}  // namespace kx
