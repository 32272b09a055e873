// The server bundle's manifest. A manifest that parses must keep every rule
// (so nothing a run builds from it can name a file outside the bundle), and
// its fields written back as a manifest must parse to the same manifest. The
// input also goes through the SQL texts a run builds from bundle values.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "provision/bundle/bundle.h"

using namespace corvane;
using namespace corvane::provision;

namespace {

std::string manifest_text(const BundleManifest& manifest) {
  nlohmann::ordered_json json;
  json["format"] = manifest.format;
  json["v"] = manifest.v;
  json["serverVersion"] = manifest.server_version;
  json["migrations"] = nlohmann::ordered_json::array();
  for (const auto& m : manifest.migrations) {
    json["migrations"].push_back({{"version", m.version}, {"name", m.name}, {"file", m.file}, {"sha256", m.sha256}});
  }
  json["functions"] = nlohmann::ordered_json::array();
  for (const auto& f : manifest.functions) {
    json["functions"].push_back({{"name", f.name}, {"path", f.path}, {"sha256", f.sha256}});
  }
  return json.dump();
}

// The value of an SQL literal, or nullopt when the text is not exactly one.
std::optional<std::string> literal_value(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] == '\'') {
      if (i + 2 >= literal.size() || literal[i + 1] != '\'') return std::nullopt;
      ++i;
    }
    value.push_back(literal[i]);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto manifest = parse_manifest(text);
  if (!manifest) {
    FUZZ_CHECK(manifest.error().is(bridge::ErrorCode::BundleInvalid));
  } else {
    FUZZ_CHECK(manifest->format == kBundleFormat && manifest->v == kBundleManifestVersion);
    FUZZ_CHECK(is_bundle_server_version(manifest->server_version));
    FUZZ_CHECK(!manifest->migrations.empty() && !manifest->functions.empty());
    for (const auto& m : manifest->migrations) {
      FUZZ_CHECK(migration_entry_valid(m) && is_safe_relative_path(m.file));
      const std::string sql = migration_transaction_sql(m, "select 1;");
      FUZZ_CHECK(sql.starts_with("begin;\nselect 1;\n") && sql.ends_with("commit;"));
    }
    for (const auto& f : manifest->functions) FUZZ_CHECK(function_entry_valid(f) && is_safe_relative_path(f.path));
    const auto again = parse_manifest(manifest_text(*manifest));
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->server_version == manifest->server_version);
    FUZZ_CHECK(again->migrations == manifest->migrations && again->functions == manifest->functions);
  }

  if (is_safe_relative_path(text)) {
    FUZZ_CHECK(!text.starts_with('/') && text.find("//") == std::string_view::npos);
    FUZZ_CHECK(text != ".." && !text.starts_with("../") && text.find("/../") == std::string_view::npos &&
               !text.ends_with("/.."));
  }
  const auto value = literal_value(sql_literal(text));
  FUZZ_CHECK(value && *value == text);
  const std::string_view body = migration_sql_body(text);
  FUZZ_CHECK(text.ends_with(body) && body.size() + 3 >= text.size());
  return 0;
}
