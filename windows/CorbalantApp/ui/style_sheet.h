#pragma once

namespace CorbalantApp {

// The one style sheet of the program: a light, calm look with one accent colour. Widgets choose
// a look by their "role" property rather than by colours set one by one.
extern const char kStyleSheet[];

// The application font: Simplified Chinese glyph forms for the Chinese texts.
inline constexpr char kApplicationFontFamily[] = "Noto Sans CJK SC";

}  // namespace CorbalantApp
