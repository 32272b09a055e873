// A temporary folder for the connection tests.
#pragma once

#include "platform/test/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::connection::test {

using platform::test::TempDir;

// Opens in binary mode and truncates first, so the file ends up holding exactly `text` with no
// line-ending translation; the stream's state is never checked.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reads the whole file as raw bytes into one string; a file that cannot be opened gives an empty
// string.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvane::connection::test
