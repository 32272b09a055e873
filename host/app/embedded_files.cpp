/*
 * Serves the interface's files from the table compiled into the executable. A request path is
 * searched linearly among the entries, and the matching entry's Brotli bytes are decompressed in
 * one call into a buffer of the recorded original size. The extension then picks the content type,
 * and HTML files are flagged so that the caller adds the content security policy, which is built
 * once and shared.
 */
#include "app/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace corvane::app {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  struct Type { std::string_view extension, type; };
  // The first suffix that matches wins and the match is case-sensitive, so "/app.js" gets
  // JavaScript but "/app.JS" falls through to application/octet-stream.
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},                      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},                  {".json", "application/json"},
      {".woff2", "font/woff2"},                   {".woff", "font/woff"},
      {".ttf", "font/ttf"},                       {".bcmap", "application/octet-stream"},
      {".pfb", "application/octet-stream"},
  };
  for (const auto& t : kTypes) {
    if (ends_with(path, t.extension)) return std::string(t.type);
  }
  return "application/octet-stream";
}

const std::string& content_security_policy() {
  static const std::string kPolicy =
      "default-src 'self'; "
      "connect-src 'self' ipc: ipc://localhost https: wss:; "
      "script-src 'self' 'wasm-unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; "
      "font-src 'self'; "
      "object-src 'none'; "
      "frame-src 'self' blob:";
  return kPolicy;
}

std::optional<ServedFile> serve_embedded(std::string_view path) {
  // An empty path and "/" both stand for the page, so "" and "/" serve the same entry.
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedEntry* end = kEmbeddedEntries + kEmbeddedEntryCount;
  const EmbeddedEntry* entry =
      std::find_if(kEmbeddedEntries, end, [&](const EmbeddedEntry& e) { return path == e.path; });
  if (entry == end) return std::nullopt;

  ServedFile file;
  file.bytes.resize(entry->original_size);
  // In-out size: it holds the buffer's capacity before the call and the number of bytes written
  // after it.
  std::size_t decoded = entry->original_size;
  const auto status = BrotliDecoderDecompress(entry->compressed_size, kEmbeddedBlob + entry->offset, &decoded,
                                              reinterpret_cast<std::uint8_t*>(file.bytes.data()));
  // A successful decode that yields fewer bytes than recorded is treated as a damaged entry and
  // served as not found.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->original_size) return std::nullopt;
  file.content_type = content_type_for(path);
  file.is_page = ends_with(path, ".html");
  return file;
}

}  // namespace corvane::app
