// The per-user ".vault" association of the desktop: a MIME type for "*.vault" and a desktop entry
// for this program in the user's data folder, made the type's default with xdg-mime.
#pragma once

#include <string>

namespace CorbalantApp {

inline constexpr char kVaultMimeType[] = "application/x-lumetrax-vault";
inline constexpr char kDesktopEntryName[] = "lumetrax.desktop";

// Registers exePath as the program that opens ".vault" files. Returns an error text, empty on
// success.
std::string RegisterFileAssociation(const std::string& exePath);

// exePath quoted for a desktop entry's Exec key, with the entry's escapes applied.
std::string DesktopExecArgument(const std::string& exePath);

}  // namespace CorbalantApp
