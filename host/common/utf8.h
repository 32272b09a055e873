// UTF-8 helpers: strict decoding, white space, trimming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

struct CodePoint {
  char32_t value;
  std::string_view bytes;  // its UTF-8 encoding inside the source text
};

// Decodes one UTF-8 character at `at`, advancing it past the character;
// nullopt (and `at` unchanged) for a malformed, overlong or surrogate
// sequence, a value above U+10FFFF or a sequence cut short.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);
// Whether the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);
// The code points of a valid UTF-8 text; nullopt for anything else
// (overlong forms, surrogates, values above U+10FFFF, truncated sequences).
std::optional<std::vector<CodePoint>> decode_utf8(std::string_view bytes);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Length of a valid UTF-8 text in UTF-16 code units.
std::size_t utf16_length(const std::vector<CodePoint>& points);
// Removes leading and trailing white space from a valid UTF-8 text.
std::string_view trim(std::string_view utf8);

}  // namespace corvane::text
