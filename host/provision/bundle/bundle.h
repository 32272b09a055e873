// The server bundle shipped beside the executable: the company server's
// database migrations and edge functions, listed in "manifest.json" with the
// SHA-256 digest of every file. Loading checks the whole bundle (manifest
// rules, file limits, digests, UTF-8 of migrations) before a run sends
// anything, so a damaged installation never half-configures a server. File
// contents are not kept: each file is read and checked again when it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_error.h"
#include "common/utf8.h"

namespace corvane::provision {

using bridge::Result;

inline constexpr std::size_t kManifestLimit = 1'048'576;       // 1 MiB
inline constexpr std::size_t kBundleFileLimit = 16'777'216;    // 16 MiB
inline constexpr std::string_view kBundleFormat = "corvane-server-bundle";
inline constexpr std::int64_t kBundleManifestVersion = 2;
inline constexpr std::string_view kFunctionEntrypoint = "index.js";

struct BundleMigration {
  std::string version;  // 14 ASCII digits
  std::string name;     // 1..100 of a-z 0-9 _
  std::string file;     // "migrations/" + version + "_" + name + ".sql"
  std::string sha256;   // 64 lowercase hexadecimal digits
  friend bool operator==(const BundleMigration&, const BundleMigration&) = default;
};

struct BundleFunction {
  std::string name;    // the slug: 1..64, first a-z 0-9, then also _ and -
  std::string path;    // name + "/index.js", relative to "functions"
  std::string sha256;  // 64 lowercase hexadecimal digits
  friend bool operator==(const BundleFunction&, const BundleFunction&) = default;
};

struct BundleManifest {
  std::string format;
  std::int64_t v = 0;
  std::string server_version;  // "1.2.3", each part 1..9 digits
  std::vector<BundleMigration> migrations;
  std::vector<BundleFunction> functions;
};

struct LoadedBundle {
  BundleManifest manifest;
  std::filesystem::path folder;
};

// The bundle folder inside the application's resource directory:
// <resources>/resources/server. IO when the resource directory is unknown.
Result<std::filesystem::path> bundle_folder(const std::optional<std::filesystem::path>& resource_directory);

// Reads and checks the manifest and every file it lists. Blocking (reads and
// hashes up to 16 MiB per file): call it on a blocking thread. BUNDLE_INVALID
// for a missing, oversized, malformed or altered bundle; IO when a file exists
// but cannot be read.
Result<LoadedBundle> load_bundle(const std::filesystem::path& folder);

// The manifest text parsed and checked by its rules, without touching files.
Result<BundleManifest> parse_manifest(std::string_view text);

// One file read again with every check of loading for its entry. A migration
// is answered exactly as stored (a leading byte-order mark included; see
// migration_sql_body); a function as its bytes.
Result<std::string> read_migration(const LoadedBundle& bundle, const BundleMigration& migration);
Result<std::vector<std::uint8_t>> read_function(const LoadedBundle& bundle, const BundleFunction& function);

// The rules, also used by the run's other steps.
bool is_safe_relative_path(std::string_view path);
bool is_bundle_server_version(std::string_view version);
bool is_function_slug(std::string_view name);
bool migration_entry_valid(const BundleMigration& migration);
bool function_entry_valid(const BundleFunction& function);
using text::is_valid_utf8;

// A migration's SQL as it is sent: its text without a leading U+FEFF.
std::string_view migration_sql_body(std::string_view text);

// A text as an SQL literal: every single quote doubled, enclosed in single
// quotes. The only way values enter SQL texts sent by provisioning.
std::string sql_literal(std::string_view value);

// One migration applied and recorded in a single transaction: its text
// (without a leading byte-order mark) followed by its row in
// supabase_migrations.schema_migrations.
std::string migration_transaction_sql(const BundleMigration& migration, std::string_view text);

}  // namespace corvane::provision
