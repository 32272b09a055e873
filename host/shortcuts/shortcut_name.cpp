/*
 * Decides whether a display name is acceptable. The name must be well-formed UTF-8 within the
 * character bounds, use only letters, digits, Devanagari or Telugu characters and a few
 * punctuation marks, and hold at least one letter or digit. It must also neither start nor end
 * with whitespace, nor be a reserved device name.
 */
#include "shortcuts/shortcut_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace corvane::shortcuts {
namespace {

bool is_ascii_letter(UChar32 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool in_indic_blocks(UChar32 c) { return (c >= 0x0900 && c <= 0x097F) || (c >= 0x0C00 && c <= 0x0C7F); }
// Code points below U+00AA are left to the ASCII checks.
bool is_unicode_letter(UChar32 c) { return c >= 0x00AA && u_isUAlphabetic(c); }

bool is_allowed(UChar32 c) {
  static constexpr std::string_view kPunctuation = " .-&'()";
  // The whole Devanagari and Telugu blocks pass here, signs included; is_letter_or_digit later
  // requires something beyond signs.
  return is_ascii_letter(c) || is_ascii_digit(c) || is_unicode_letter(c) || in_indic_blocks(c) ||
         (c < 0x80 && kPunctuation.find(static_cast<char>(c)) != std::string_view::npos);
}

// Letters and digits of any script count; so do the Devanagari and Telugu
// digits, but not their punctuation (danda) or signs alone.
bool is_letter_or_digit(UChar32 c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || is_unicode_letter(c) ||
         (in_indic_blocks(c) && u_isdigit(c));
}

bool is_reserved_device_name(std::string_view name) {
  // The part before the first dot, without surrounding spaces, in ASCII
  // upper case.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.front() == ' ') stem.remove_prefix(1);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  static constexpr std::array<std::string_view, 4> kNames = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kNames.begin(), kNames.end(), upper) != kNames.end()) return true;
  // COM1 to COM9 and LPT1 to LPT9 match, while COM0 and COM10 do not; with the trimming, "lpt1
  // .txt" matches too.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

bool is_valid_shortcut_name(std::string_view name) {
  // Thirty scalar values take at most 120 bytes of UTF-8.
  if (name.size() > kMaxNameChars * 4) return false;
  std::vector<UChar32> chars;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(name.size());
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT advances i past one code point and yields a negative value for an ill-formed
    // sequence.
    U8_NEXT(name.data(), i, length, c);
    if (c < 0) return false;  // ill-formed UTF-8
    chars.push_back(c);
  }
  if (chars.size() < kMinNameChars || chars.size() > kMaxNameChars) return false;
  if (!std::all_of(chars.begin(), chars.end(), is_allowed)) return false;
  if (std::none_of(chars.begin(), chars.end(), is_letter_or_digit)) return false;
  // Only the ends are tested, so inner spaces stay allowed.
  if (u_isUWhiteSpace(chars.front()) || u_isUWhiteSpace(chars.back())) return false;
  // Runs on the original bytes, so "con.txt" is refused here even though every character is
  // allowed.
  return !is_reserved_device_name(name);
}

}  // namespace corvane::shortcuts
