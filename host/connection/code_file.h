// The connection-code file "connection-code.txt" that an administrator of the
// machine may place in the machine directory. It is used only when nobody but
// root could have written it: the folder and the file are checked on their
// opened descriptors, so a file swapped in between the checks is not read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/command_error.h"

namespace corvane::connection {

inline constexpr std::string_view kCodeFileName = "connection-code.txt";
inline constexpr std::size_t kMaxCodeFileBytes = 4096;

// The code text (without a leading byte-order mark and surrounding white
// space, possibly empty), or nullopt when the file is absent or unsafe.
// INVALID_CODE when it is larger than 4096 bytes or not UTF-8; IO when it
// cannot be read.
bridge::Result<std::optional<std::string>> read_code_file(const std::filesystem::path& machine_directory);

// The code text of the file's bytes: without a leading byte-order mark and
// surrounding white space. INVALID_CODE when there are more than 4096 bytes or
// they are not UTF-8.
bridge::Result<std::string> code_file_text(std::string_view bytes);

}  // namespace corvane::connection
