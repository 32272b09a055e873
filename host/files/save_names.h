// The rules for what a save offers and proposes: the save extensions, the
// filter name, the default file name, the starting folder's name and the
// extension of the path the user chose.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_error.h"
#include "common/utf8.h"

namespace corvane::files {

using bridge::Result;

inline constexpr std::size_t kMaxSaveExtensions = 10;
inline constexpr std::size_t kMaxFilterNameChars = 64;
inline constexpr std::size_t kMaxDefaultNameChars = 150;
inline constexpr std::string_view kFallbackFileName = "Corvane export";
inline constexpr std::string_view kFallbackFolderName = "Corvane";

using text::is_valid_utf8;
using text::next_code_point;
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);

// Strips leading dots and lower-cases ASCII letters: ".PDF" → "pdf".
std::string normalise_extension(std::string_view extension);
// The text after the last dot, or nullopt when the name has no dot.
std::optional<std::string_view> extension_of(std::string_view file_name);
// ASCII case-insensitive membership of the name's extension in `extensions`
// (which are already lower case).
bool has_one_of(std::string_view file_name, const std::vector<std::string>& extensions);

// 1 to 10 save extensions, normalised, duplicates dropped keeping the first.
// NOT_ALLOWED otherwise.
Result<std::vector<std::string>> check_save_extensions(const std::vector<std::string>& extensions);
// 1 to 64 characters, none of them a control character. NOT_ALLOWED otherwise.
Result<void> check_filter_name(std::string_view filter_name);

// The first 150 characters with control and reserved characters replaced by
// "_", trimmed, trailing dots and spaces removed; `fallback` when nothing
// usable remains or the name is a reserved device name (CON, NUL, COM1, ...).
std::string safe_name(std::string_view name, std::string_view fallback);
// The name proposed in the save panel: safe_name with "Corvane export" as the
// fallback, with "." and the first extension appended unless it already ends
// in one of `extensions`.
std::string default_file_name(std::string_view default_name, const std::vector<std::string>& extensions);
// The path the user chose, with "." and the first extension appended when its
// file name does not end in one of `extensions`. A file name that is not
// valid UTF-8 is kept as it is.
std::string with_save_extension(std::string_view chosen_path, const std::vector<std::string>& extensions);

}  // namespace corvane::files
