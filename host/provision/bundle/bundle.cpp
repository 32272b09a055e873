/*
 * Loads and checks the server bundle shipped under the app's resources: manifest.json, migration
 * SQL files and function entrypoints. parse_manifest rejects JSON with a repeated key, then checks
 * the exact shape and the manifest rules in order. load_bundle then reads every listed file once,
 * applying the size limit, the sha256 digest and, for migrations, UTF-8 validity. read_migration
 * and read_function check the entry and the digest again on every read. Failures are
 * BUNDLE_INVALID except failures to open or read, which are IO.
 */
#include "provision/bundle/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "bridge/registry.h"
#include "common/encoding.h"
#include "common/posix_file.h"
#include "common/utf8.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

constexpr std::string_view kManifestFile = "manifest.json";
constexpr std::string_view kMigrationsFolder = "migrations";
constexpr std::string_view kFunctionsFolder = "functions";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::unexpected<bridge::CommandError> invalid() { return fail(ErrorCode::BundleInvalid); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// The JSON object's keys, exactly these, in any order. Duplicates are caught
// while parsing.
bool has_exactly(const Json& object, std::initializer_list<std::string_view> keys) {
  // An equal size plus every key present leaves no room for extra keys.
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

// Parses JSON and reports whether any object repeats a key: a repeated key
// would silently hide one of two values.
Json parse_without_duplicate_keys(std::string_view text, bool& duplicate) {
  // One stack entry per open container, so each object has its own key set. {"a":1,"b":{"a":2}}
  // passes; {"a":1,"a":2} sets duplicate.
  std::vector<std::optional<std::set<std::string>>> open;  // nullopt for arrays
  duplicate = false;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(std::set<std::string>{}); break;
      case Json::parse_event_t::array_start: open.emplace_back(std::nullopt); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && open.back() && !open.back()->insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      case Json::parse_event_t::value: break;
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value that parse_manifest checks for.
  return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
}

bool text_member(const Json& object, const char* key, std::string& out) {
  // at() is reached only after has_exactly has shown that the key exists.
  const Json& value = object.at(key);
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

std::optional<BundleMigration> migration_from(const Json& entry) {
  if (!has_exactly(entry, {"version", "name", "file", "sha256"})) return std::nullopt;
  BundleMigration m;
  if (!text_member(entry, "version", m.version) || !text_member(entry, "name", m.name) ||
      !text_member(entry, "file", m.file) || !text_member(entry, "sha256", m.sha256)) {
    return std::nullopt;
  }
  return m;
}

std::optional<BundleFunction> function_from(const Json& entry) {
  if (!has_exactly(entry, {"name", "path", "sha256"})) return std::nullopt;
  BundleFunction f;
  if (!text_member(entry, "name", f.name) || !text_member(entry, "path", f.path) ||
      !text_member(entry, "sha256", f.sha256)) {
    return std::nullopt;
  }
  return f;
}

// The manifest's shape: types, required and unknown keys.
std::optional<BundleManifest> manifest_from(const Json& root) {
  if (!has_exactly(root, {"format", "v", "serverVersion", "migrations", "functions"})) return std::nullopt;
  BundleManifest manifest;
  if (!text_member(root, "format", manifest.format) || !text_member(root, "serverVersion", manifest.server_version)) {
    return std::nullopt;
  }
  const Json& v = root.at("v");
  if (!v.is_number_integer()) return std::nullopt;
  // The range check covers both integer representations before the conversion. A huge unsigned
  // value is rejected rather than converted.
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)) {
    return std::nullopt;
  }
  manifest.v = v.get<std::int64_t>();
  const Json& migrations = root.at("migrations");
  const Json& functions = root.at("functions");
  if (!migrations.is_array() || !functions.is_array()) return std::nullopt;
  for (const Json& entry : migrations) {
    auto m = migration_from(entry);
    if (!m) return std::nullopt;
    manifest.migrations.push_back(std::move(*m));
  }
  for (const Json& entry : functions) {
    auto f = function_from(entry);
    if (!f) return std::nullopt;
    manifest.functions.push_back(std::move(*f));
  }
  return manifest;
}

// The rules of the manifest, in their order.
bool manifest_rules_hold(const BundleManifest& m) {
  if (m.format != kBundleFormat) return false;
  if (m.v != kBundleManifestVersion) return false;
  if (!is_bundle_server_version(m.server_version)) return false;
  // Both lists must be non-empty. Strictly increasing versions also rule out a repeated version.
  if (m.migrations.empty()) return false;
  if (!std::all_of(m.migrations.begin(), m.migrations.end(), migration_entry_valid)) return false;
  for (std::size_t i = 1; i < m.migrations.size(); ++i) {
    // Same length (14 digits), so byte order is numeric order.
    if (!(m.migrations[i - 1].version < m.migrations[i].version)) return false;
  }
  if (m.functions.empty()) return false;
  if (!std::all_of(m.functions.begin(), m.functions.end(), function_entry_valid)) return false;
  std::set<std::string_view> names;
  for (const auto& f : m.functions) {
    if (!names.insert(f.name).second) return false;
  }
  return true;
}

// Reads one bundle file below the folder. A missing file or one above the
// limit is BUNDLE_INVALID; any other failure IO.
Result<std::string> read_limited(const std::filesystem::path& folder, std::string_view relative, std::size_t limit) {
  if (!is_safe_relative_path(relative)) return invalid();
  std::filesystem::path path = folder;
  std::size_t start = 0;
  // Splits on '/' into path components, so "functions/a/index.ts" becomes
  // folder/functions/a/index.ts.
  while (start <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    path /= std::string(relative.substr(start, slash - start));
    start = slash + 1;
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ENOENT and ENOTDIR mean the listed file is not there, which counts as a broken bundle.
    if (errno == ENOENT || errno == ENOTDIR) return invalid();
    return fail(ErrorCode::Io);
  }
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(ErrorCode::Io);
  if (!S_ISREG(info.st_mode)) return invalid();  // a folder or device is not a bundle file
  if (static_cast<std::uint64_t>(info.st_size) > limit) return invalid();

  std::string bytes;
  // The limit applies again while reading, so a file longer than its stat size still gives
  // BUNDLE_INVALID.
  switch (read_to_end(file.get(), limit, bytes, static_cast<std::size_t>(info.st_size))) {
    case ReadToEnd::Complete: return bytes;
    case ReadToEnd::TooLarge: return invalid();
    case ReadToEnd::Failed: break;
  }
  return fail(ErrorCode::Io);
}

// The manifest's migration file already starts with "migrations/", so it is used as it stands.
std::string migration_path(const BundleMigration& m) { return m.file; }

std::string function_path(const BundleFunction& f) {
  std::string path(kFunctionsFolder);
  path.append("/").append(f.path);
  return path;
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  // 1..255 bytes of non-empty segments other than "." and "..", using only A-Z a-z 0-9 . _ -. A
  // leading, trailing or doubled slash gives an empty segment. "a/../b" fails; "a/b.ts" passes.
  if (path.empty() || path.size() > 255) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      if (!(is_upper(c) || is_lower(c) || is_digit(c) || c == '.' || c == '_' || c == '-')) return false;
    }
    if (slash == path.size()) return true;
    start = slash + 1;
  }
}

bool is_bundle_server_version(std::string_view version) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(version.find('.', start), version.size());
    const std::string_view part = version.substr(start, dot - start);
    if (part.empty() || part.size() > 9 || !all_digits(part)) return false;
    ++parts;
    if (dot == version.size()) return parts == 3;
    start = dot + 1;
  }
}

bool is_function_slug(std::string_view name) {
  // 1..64 characters; the first is a lowercase letter or digit, and the rest may also be '_' or
  // '-'.
  if (name.empty() || name.size() > 64) return false;
  if (!(is_lower(name[0]) || is_digit(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_lower(c) || is_digit(c) || c == '_' || c == '-'; });
}

bool migration_entry_valid(const BundleMigration& m) {
  // The version is 14 digits, the name 1..100 of [a-z0-9_], and the file must be exactly
  // "migrations/<version>_<name>.sql". For example, 12345678901234 and "init" give
  // "migrations/12345678901234_init.sql".
  if (m.version.size() != 14 || !all_digits(m.version)) return false;
  if (m.name.empty() || m.name.size() > 100) return false;
  if (!std::all_of(m.name.begin(), m.name.end(), [](char c) { return is_lower(c) || is_digit(c) || c == '_'; })) {
    return false;
  }
  std::string file(kMigrationsFolder);
  file.append("/").append(m.version).append("_").append(m.name).append(".sql");
  if (m.file != file) return false;
  return is_lower_hex(m.sha256, 64);
}

bool function_entry_valid(const BundleFunction& f) {
  if (!is_function_slug(f.name)) return false;
  std::string path = f.name;
  path.append("/").append(kFunctionEntrypoint);
  // The path must be "<name>/" followed by the entrypoint name, and the whole path must also pass
  // is_safe_relative_path.
  if (f.path != path || !is_safe_relative_path(f.path)) return false;
  return is_lower_hex(f.sha256, 64);
}

std::string_view migration_sql_body(std::string_view text) {
  // Strips one leading byte-order mark, and only from the text that is executed.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string sql_literal(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (const char c : value) {
    // Each quote is doubled, so it's becomes 'it''s'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string migration_transaction_sql(const BundleMigration& migration, std::string_view text) {
  const std::string_view body = migration_sql_body(text);
  std::string sql;
  sql.reserve(body.size() + 256);
  // The migration and its record commit together. The newline after the body keeps a trailing "--"
  // comment from swallowing the insert. "on conflict do nothing" keeps a version that is already
  // recorded from failing the transaction.
  sql.append("begin;\n")
      .append(body)
      .append("\ninsert into supabase_migrations.schema_migrations (version, name, statements)\n")
      .append("values (")
      .append(sql_literal(migration.version))
      .append(", ")
      .append(sql_literal(migration.name))
      .append(", array[]::text[])\n")
      .append("on conflict (version) do nothing;\n")
      .append("commit;");
  return sql;
}

Result<std::filesystem::path> bundle_folder(const std::optional<std::filesystem::path>& resource_directory) {
  // A missing or empty resource directory is IO.
  if (!resource_directory || resource_directory->empty()) return fail(ErrorCode::Io);
  return *resource_directory / "resources" / "server";
}

Result<BundleManifest> parse_manifest(std::string_view text) {
  bool duplicate = false;
  const Json root = parse_without_duplicate_keys(text, duplicate);
  if (root.is_discarded() || duplicate) return invalid();
  auto manifest = manifest_from(root);
  if (!manifest || !manifest_rules_hold(*manifest)) return invalid();
  return std::move(*manifest);
}

Result<LoadedBundle> load_bundle(const std::filesystem::path& folder) {
  auto text = read_limited(folder, kManifestFile, kManifestLimit);
  if (!text) return fail(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(manifest.error());
  // The file contents are dropped after checking; only the manifest and the folder are kept, for
  // later reads.
  LoadedBundle bundle{std::move(*manifest), folder};
  for (const auto& m : bundle.manifest.migrations) {
    if (auto read = read_migration(bundle, m); !read) return fail(read.error());
  }
  for (const auto& f : bundle.manifest.functions) {
    if (auto read = read_function(bundle, f); !read) return fail(read.error());
  }
  return bundle;
}

Result<std::string> read_migration(const LoadedBundle& bundle, const BundleMigration& migration) {
  // Checked again here because any caller may pass an entry.
  if (!migration_entry_valid(migration)) return invalid();
  auto bytes = read_limited(bundle.folder, migration_path(migration), kBundleFileLimit);
  if (!bytes) return fail(bytes.error());
  // The digest covers the file exactly as stored, byte-order mark included.
  if (sha256_hex(as_bytes(*bytes)) != migration.sha256) return invalid();
  // The UTF-8 check comes after the digest check.
  if (!is_valid_utf8(*bytes)) return invalid();
  return bytes;
}

Result<std::vector<std::uint8_t>> read_function(const LoadedBundle& bundle, const BundleFunction& function) {
  if (!function_entry_valid(function)) return invalid();
  auto bytes = read_limited(bundle.folder, function_path(function), kBundleFileLimit);
  if (!bytes) return fail(bytes.error());
  if (sha256_hex(as_bytes(*bytes)) != function.sha256) return invalid();
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace corvane::provision
