/*
 * Checks and builds the names a save works with. check_save_extensions reduces the requested
 * extensions to a short, ordered, duplicate-free subset of kSaveExtensions, and check_filter_name
 * bounds the filter label by code points. safe_name decodes a default name into code points,
 * replaces characters a file name cannot hold, trims it, and falls back when nothing usable or a
 * device name remains. default_file_name and with_save_extension then append the first extension
 * unless the name already ends in one. Both expect `extensions` in the normalised form
 * check_save_extensions returns, since the front entry is appended verbatim.
 */
#include "files/save_names.h"

#include <algorithm>
#include <array>

namespace corvane::files {
namespace {

using bridge::ErrorCode;
using bridge::fail;

// The lookup in check_save_extensions is an exact match after normalise_extension, so entries must
// stay lower case and without a leading dot.
constexpr std::array<std::string_view, 14> kSaveExtensions = {
    "docx", "xlsx", "pptx", "pdf", "png", "jpg", "jpeg", "svg", "eml", "txt", "csv", "md", "json", "zip"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folding is per byte and only for A to Z, so a multi-byte letter matches only itself in the same
// case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The code points trimmed from both ends of a name, including no-break, thin and ideographic
// spaces, not only ASCII blanks.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// '/' and '\\' would split the name into folders; the rest, with the control characters, are
// refused in Windows file names.
bool is_reserved_character(char32_t c) {
  return is_control(c) || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '\\' || c == '|';
}

// Expects scalar values as next_code_point yields them: U+00E9 gives 0xE9 >> 6 = 3, so 0xC3, then
// 0xE9 & 0x3F = 0x29, so 0xA9.
void append_utf8(std::u32string_view from, std::string& out) {
  for (char32_t c : from) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// Returns a view into the argument, so the caller's buffer must outlive the result, as `chars`
// does in safe_name.
std::u32string_view trim_white_space(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// CON, PRN, AUX, NUL, or COM / LPT followed by one digit, ignoring ASCII case.
bool is_reserved_device_name(std::u32string_view stem) {
  // Any non-ASCII code point rules out a device name before the upper-casing is done; "lpt1"
  // becomes "LPT1" and matches, while "COM10" has five characters and does not.
  std::string upper;
  for (char32_t c : stem) {
    if (c >= 0x80) return false;
    upper += static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

}  // namespace

// Declared in the header and also used by is_reserved_character above, so it stays outside the
// unnamed namespace.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Only leading dots go: "..DOCX" becomes "docx". An empty result or inner spaces pass through here
// and are refused by the allow-list lookup.
std::string normalise_extension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string out(extension);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Searches from the end, so "a.tar.gz" gives "gz", and "name." gives an empty view that matches no
// allowed extension.
std::optional<std::string_view> extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return file_name.substr(dot + 1);
}

bool has_one_of(std::string_view file_name, const std::vector<std::string>& extensions) {
  const auto extension = extension_of(file_name);
  if (!extension) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return equal_ignoring_ascii_case(*extension, e); });
}

// The count is checked before normalising, so ten copies of "pdf" pass and eleven fail even though
// both reduce to one entry. Order of first appearance is kept because the front entry is the one
// appended to names.
Result<std::vector<std::string>> check_save_extensions(const std::vector<std::string>& extensions) {
  if (extensions.empty() || extensions.size() > kMaxSaveExtensions) return fail(ErrorCode::NotAllowed);
  std::vector<std::string> out;
  for (const std::string& requested : extensions) {
    std::string e = normalise_extension(requested);
    if (std::find(kSaveExtensions.begin(), kSaveExtensions.end(), e) == kSaveExtensions.end()) {
      return fail(ErrorCode::NotAllowed);
    }
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

// Counts code points, not bytes: 64 "é" are 128 bytes and pass. A byte sequence that does not
// decode fails at once, and ++count runs only for a valid, non-control code point because of the
// short-circuit.
Result<void> check_filter_name(std::string_view filter_name) {
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < filter_name.size()) {
    const auto c = next_code_point(filter_name, at);
    if (!c || is_control(*c) || ++count > kMaxFilterNameChars) return fail(ErrorCode::NotAllowed);
  }
  if (count == 0) return fail(ErrorCode::NotAllowed);
  return {};
}

std::string safe_name(std::string_view name, std::string_view fallback) {
  // 1. At most 150 characters, reserved characters replaced. Bytes that are
  //    not UTF-8 are replaced as well.
  std::u32string chars;
  std::size_t at = 0;
  // The limit is on kept code points, so bytes past the 150th character are never decoded.
  while (at < name.size() && chars.size() < kMaxDefaultNameChars) {
    const auto c = next_code_point(name, at);
    // Advance past the position that did not decode before writing '_' for it, so the loop always
    // makes progress.
    if (!c) ++at;
    chars += (!c || is_reserved_character(*c)) ? U'_' : *c;
  }
  // 2. Trimmed, then no trailing dots or spaces.
  std::u32string_view s = trim_white_space(chars);
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.remove_suffix(1);
  // 3. Nothing usable, or a reserved device name.
  const bool only_filler =
      std::all_of(s.begin(), s.end(), [](char32_t c) { return c == U' ' || c == U'.' || c == U'_'; });
  // The stem is the text before the first dot, trimmed again: " lpt1 .tar.docx" gives "lpt1" and
  // falls back.
  if (only_filler || is_reserved_device_name(trim_white_space(s.substr(0, s.find(U'.'))))) {
    return std::string(fallback);
  }
  std::string out;
  append_utf8(s, out);
  return out;
}

std::string default_file_name(std::string_view default_name, const std::vector<std::string>& extensions) {
  // The fallback is returned as given, and the extension check below applies to it as well.
  std::string name = safe_name(default_name, kFallbackFileName);
  // Only an exact listed extension counts: "photo.png" with {"jpg", "jpeg"} becomes
  // "photo.png.jpg".
  if (!extensions.empty() && !has_one_of(name, extensions)) {
    name += '.';
    name += extensions.front();
  }
  return name;
}

std::string with_save_extension(std::string_view chosen_path, const std::vector<std::string>& extensions) {
  std::string path(chosen_path);
  const auto slash = chosen_path.rfind('/');
  // Only the part after the last '/' is examined, so a dot in a folder name such as
  // "/home/u.d/minutes" does not count as an extension.
  const std::string_view file_name = slash == std::string_view::npos ? chosen_path : chosen_path.substr(slash + 1);
  if (extensions.empty() || !is_valid_utf8(file_name) || has_one_of(file_name, extensions)) return path;
  path += '.';
  path += extensions.front();
  return path;
}

}  // namespace corvane::files
