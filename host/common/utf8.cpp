#include "common/utf8.h"

namespace corvane::text {

std::optional<std::vector<CodePoint>> decode_utf8(std::string_view bytes) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
      length = 1, value = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    out.push_back({value, bytes.substr(i, length)});
    i += length;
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
  for (const auto& point : points) units += point.value > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view trim(std::string_view utf8) {
  const auto points = decode_utf8(utf8);
  if (!points || points->empty()) return utf8.substr(0, 0);
  std::size_t first = 0;
  std::size_t last = points->size();
  while (first < last && is_white_space((*points)[first].value)) ++first;
  while (last > first && is_white_space((*points)[last - 1].value)) --last;
  if (first == last) return utf8.substr(0, 0);
  const char* begin = (*points)[first].bytes.data();
  const char* end = (*points)[last - 1].bytes.data() + (*points)[last - 1].bytes.size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace corvane::text
