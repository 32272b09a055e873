// The interface's files, compiled into the executable and compressed with
// Brotli. The page is served from here, never from the disk or the network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

struct EmbeddedEntry {
  const char* path;  // begins with "/"
  std::size_t offset;
  std::size_t compressed_size;
  std::size_t original_size;
};

// Filled by the generated table.
extern const EmbeddedEntry kEmbeddedEntries[];
extern const std::size_t kEmbeddedEntryCount;
extern const unsigned char* const kEmbeddedBlob;

struct ServedFile {
  std::string bytes;
  std::string content_type;
  bool is_page = false;  // the HTML page carries the content security policy
};

// The file for a requested path ("/" means "/index.html"); nullopt when the
// table has no such entry or it cannot be decompressed.
std::optional<ServedFile> serve_embedded(std::string_view path);

std::string content_type_for(std::string_view path);

// The page's content security policy, directive by directive.
const std::string& content_security_policy();

}  // namespace corvane::app
