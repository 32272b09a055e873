// Small helpers shared by the storage tests: a temporary folder and whole-file
// reads and writes.
#pragma once

#include "platform/test/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::storage::test {

using platform::test::TempDir;

// prefix followed by the number (built by appending: GCC 12 warns wrongly
// about "literal" + std::string in optimised builds).
inline std::string numbered(std::string prefix, long long number) {
  prefix += std::to_string(number);
  return prefix;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs fn in a child process (a separate storage-key slot, as in a new run of
// the application) and answers its exit status; fn answers the status.
inline int in_child_process(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace corvane::storage::test
