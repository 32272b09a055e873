// Writing a saved file in one step: an exclusive temporary file beside the
// target, filled, flushed to disk and renamed over the target. On any failure
// the temporary file is removed and the target is left as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "bridge/command_error.h"

namespace corvane::files {

using bridge::Result;

// How the copy's contents reached the temporary file.
enum class CopyMethod { Clone, KernelCopy, ReadWrite };

// The bytes, in a temporary file created exclusively with 0666 before the
// process's file-creation mask. IO when the target has no parent folder, the
// folder cannot be created, or the file cannot be written, flushed or renamed.
Result<void> write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// A copy of the open regular file `source_fd` (read from offset 0, exactly
// `size` bytes), made as a file-system clone where the file system offers one
// and otherwise as a kernel or plain copy of the contents; the copy gets the
// source's permission bits. IO as above, and also when the source does not
// hold exactly `size` bytes.
Result<CopyMethod> copy_atomically(int source_fd, std::uint64_t size, const std::filesystem::path& target);

}  // namespace corvane::files
