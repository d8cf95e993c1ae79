/*
 * Maps a numeric status code to the exact text of its Status enumerator name, giving "Unknown" for
 * any number that matches no enumerator.
 */
#include "frame/status.h"

namespace kx {

const char* status_name(int code) noexcept {
  // The cast accepts any int, because Status is backed by int32_t; a value with no enumerator,
  // such as -14 or 1, matches no case and falls through.
  switch (static_cast<Status>(code)) {
    case Status::Ok: return "Ok";
    case Status::InvalidArg: return "InvalidArg";
    case Status::Io: return "Io";
    case Status::WrongPassword: return "WrongPassword";
    case Status::LockedOut: return "LockedOut";
    case Status::Corrupted: return "Corrupted";
    case Status::UnsupportedVersion: return "UnsupportedVersion";
    case Status::AlreadyMounted: return "AlreadyMounted";
    case Status::NotMounted: return "NotMounted";
    case Status::PolicyDenied: return "PolicyDenied";
    case Status::DeviceMismatch: return "DeviceMismatch";
    case Status::Destroyed: return "Destroyed";
    case Status::RekeyRequired: return "RekeyRequired";
    case Status::OutOfMemory: return "OutOfMemory";
    case Status::NoSpace: return "NoSpace";
    case Status::NotFound: return "NotFound";
    case Status::Exists: return "Exists";
    case Status::ReadOnly: return "ReadOnly";
    case Status::NotEmpty: return "NotEmpty";
    case Status::IsDirectory: return "IsDirectory";
    case Status::NotDirectory: return "NotDirectory";
    case Status::InvalidName: return "InvalidName";
    case Status::TooManyOpen: return "TooManyOpen";
    case Status::Busy: return "Busy";
    case Status::Internal: return "Internal";
  }
  // Every returned text is a string literal with static storage, so the pointer stays valid and
  // must not be freed.
  return "Unknown";
}

}  // namespace kx
