// Status codes shared by every layer of the core and by the exported interface.
#pragma once

#include <cstdint>

namespace kx {

enum class Status : int32_t {
  Ok = 0,
  InvalidArg = -1,
  Io = -2,
  WrongPassword = -3,
  LockedOut = -4,
  Corrupted = -5,
  UnsupportedVersion = -6,
  AlreadyMounted = -7,
  NotMounted = -8,
  PolicyDenied = -9,
  DeviceMismatch = -10,
  Destroyed = -11,
  RekeyRequired = -12,
  OutOfMemory = -13,
  NoSpace = -15,
  NotFound = -16,
  Exists = -17,
  ReadOnly = -18,
  NotEmpty = -19,
  IsDirectory = -20,
  NotDirectory = -21,
  InvalidName = -22,
  TooManyOpen = -23,
  Busy = -24,
  Internal = -99,
};

// The exact name the exported kx_status_name gives; "Unknown" for any other number.
const char* status_name(int code) noexcept;

}  // namespace kx
