// Character conversion for the FAT engine: UTF-8 at the interface, UTF-16 long names, code page
// 437 short names and labels, and the upper-case folding that makes long names match without
// regard to case. Pure functions without state.
#pragma once

#include <cstdint>

namespace kx::fat {

// The only code page the engine supports.
constexpr uint16_t kCodePage = 437;

// Decodes the next UTF-8 character at *str and advances *str past it. A character beyond the
// basic plane comes back as its surrogate pair packed as high unit << 16 | low unit.
// Malformed input gives 0xFFFFFFFF.
uint32_t tchar2uni(const char** str);

// Encodes one UTF-16 character (a pair packed as above) as UTF-8 into buf, which has room for
// szb bytes. Returns the bytes written, or 0 when it does not fit or is no valid character.
uint32_t put_utf(uint32_t chr, char* buf, uint32_t szb);

// Code page byte to Unicode and back; 0 where there is no counterpart.
uint16_t ff_oem2uni(uint16_t oem, uint16_t cp);
uint16_t ff_uni2oem(uint32_t uni, uint16_t cp);

// Upper-case form of a code page 437 byte as short names store it.
uint8_t sfn_upper(uint8_t oem);

// Upper-case form of a UTF-16 unit; values from 0x10000 on come back unchanged.
uint32_t ff_wtoupper(uint32_t uni);

}  // namespace kx::fat
