// The connection-code file an administrator places in the machine folder: its
// bytes become the code text, which is then parsed as a connection code. When
// the process runs as root (the file must be root's), the real reader also
// reads the bytes from a file and must answer the same.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "connection/code_file.h"
#include "connection/connection_code.h"
#include "fuzz/fuzz_support.h"
#include "platform/test/temp_dir.h"

using namespace corvane;
using namespace corvane::connection;

namespace {

// A private folder for the file, removed when the process ends.
const std::filesystem::path& machine_folder() {
  static const platform::test::TempDir folder("corvane-code-file-fuzz");
  return folder.path();
}

void check_file_reader(std::string_view bytes, const bridge::Result<std::string>& expected) {
  const std::filesystem::path& folder = machine_folder();
  const auto file = folder / std::string(kCodeFileName);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
  }
  ::chmod(file.c_str(), 0644);
  const auto read = read_code_file(folder);
  if (!expected) {
    FUZZ_CHECK(!read && read.error() == expected.error());
  } else {
    FUZZ_CHECK(read && read->has_value() && **read == *expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const auto text = code_file_text(bytes);
  if (!text) {
    FUZZ_CHECK(text.error().is(bridge::ErrorCode::InvalidCode));
  } else {
    FUZZ_CHECK(text->size() <= bytes.size());
    if (!text->empty()) {
      // Trimmed text stays as it is (unless it starts with a second mark).
      if (!text->starts_with("\xEF\xBB\xBF")) FUZZ_CHECK(code_file_text(*text) && *code_file_text(*text) == *text);
      const auto code = parse_connection_code(*text);
      if (!code) FUZZ_CHECK(code.error().is(bridge::ErrorCode::InvalidCode));
    }
  }
  if (::geteuid() == 0) check_file_reader(bytes, text);
  return 0;
}
