/*
 * Decodes UTF-8 strictly, one code point at a time, and next_code_point is the step that every
 * other function here repeats. is_valid_utf8 only walks the text with it. decode_utf8 also keeps,
 * for each value, the slice of the input it came from. trim uses those slices to return a view
 * into the caller's text without copying, and utf16_length counts the UTF-16 units of decoded
 * points.
 */
#include "common/utf8.h"

namespace corvane::text {

// `at` moves only on success, so a caller that gets nullopt can still report where decoding
// stopped. For example, "é" is C3 A9: the lead gives c = 0x03, the loop gives (0x03 << 6) | 0x29 =
// 0xE9, and that is at least 0x80, so two bytes are consumed.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (at >= text.size()) return std::nullopt;
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above ends up here.
    return std::nullopt;
  }
  // This cannot underflow because at < size was checked above. A sequence cut short by the end of
  // the text is refused here, before any byte past the end is read.
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // This refuses overlong forms, such as C1 81, which builds 0x41 and is below 0x80. It also
  // refuses values above U+10FFFF and UTF-16 surrogate values.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += length;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!next_code_point(text, at)) return false;
  }
  return true;
}

std::optional<std::vector<CodePoint>> decode_utf8(std::string_view bytes) {
  std::vector<CodePoint> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t start = at;
    const auto value = next_code_point(bytes, at);
    if (!value) return std::nullopt;
    out.push_back({*value, bytes.substr(start, at - start)});
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t utf16_length(const std::vector<CodePoint>& points) {
  std::size_t units = 0;
  // Values above U+FFFF need a surrogate pair, so U+1F600 counts as 2 units and "a" counts as 1.
  for (const auto& point : points) units += point.value > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view trim(std::string_view utf8) {
  const auto points = decode_utf8(utf8);
  // Invalid, empty or all-white-space text gives an empty view that starts at the input, so the
  // result always lies inside the caller's buffer.
  if (!points || points->empty()) return utf8.substr(0, 0);
  std::size_t first = 0;
  std::size_t last = points->size();
  while (first < last && is_white_space((*points)[first].value)) ++first;
  while (last > first && is_white_space((*points)[last - 1].value)) --last;
  if (first == last) return utf8.substr(0, 0);
  // Each point's bytes view points into utf8, so subtracting the pointers gives the length of the
  // kept span.
  const char* begin = (*points)[first].bytes.data();
  const char* end = (*points)[last - 1].bytes.data() + (*points)[last - 1].bytes.size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace corvane::text
