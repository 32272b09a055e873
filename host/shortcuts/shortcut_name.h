// Display names under which shortcuts are made. They become file names on
// platforms with shortcut folders, so the rule keeps to characters every file
// system accepts and avoids the device names reserved on Windows.
#pragma once

#include <string_view>

namespace corvane::shortcuts {

inline constexpr std::size_t kMinNameChars = 2;
inline constexpr std::size_t kMaxNameChars = 30;

// 2 to 30 Unicode scalar values of valid UTF-8; each an ASCII letter, an
// alphabetic character from U+00AA up, a character of the Devanagari
// (U+0900–U+097F) or Telugu (U+0C00–U+0C7F) block, a digit 0–9, or one of
// space . - & ' ( ); at least one letter or digit; no white space at either
// end; the part before the first "." (trimmed) is not a reserved device name.
bool is_valid_shortcut_name(std::string_view name);

}  // namespace corvane::shortcuts
