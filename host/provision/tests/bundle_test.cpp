/*
 * Tests the server bundle loader and the helpers around it. It checks that a well-formed bundle
 * loads with its entries in manifest order, that each manifest rule, file check, UTF-8 check and
 * size limit turns a bundle into BUNDLE_INVALID, and that a file which exists but cannot be read
 * gives IO. Further tests cover the relative-path rule, the resource-folder lookup, UTF-8 checking
 * across the 64 KiB piece edge, SQL literal quoting and the transaction text a migration is sent
 * as. Most cases break exactly one thing on a fresh BundleFolder, so a failure points at a single
 * rule.
 */
#include "provision/bundle/bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "bridge/registry.h"
#include "common/encoding.h"
#include "platform/test/temp_dir.h"
#include "bundle_support.h"

namespace corvane::provision {
namespace {

using bridge::Json;
using platform::test::TempDir;

// Both failure and the BundleInvalid code are required, so an IO failure does not satisfy a case.
bool is_invalid(const Result<LoadedBundle>& r) { return !r && r.error().is(bridge::ErrorCode::BundleInvalid); }

TEST(BundleLoad, AcceptsAWellFormedBundleAndKeepsItsEntriesInOrder) {
  BundleFolder b;
  const auto loaded = b.load();
  // Streaming the error code puts the reason into a failed assertion.
  ASSERT_TRUE(loaded) << loaded.error().code();
  const BundleManifest& m = loaded->manifest;
  EXPECT_EQ(m.server_version, "1.4.0");
  ASSERT_EQ(m.migrations.size(), 3u);
  // Index 2 is the migration added last, so this shows both the manifest order and the stored file
  // path.
  EXPECT_EQ(m.migrations[2].version, "20240215093000");
  EXPECT_EQ(m.migrations[2].file, "migrations/20240215093000_hook_2.sql");
  ASSERT_EQ(m.functions.size(), 2u);
  EXPECT_EQ(m.functions[1].path, "ai_chat-2/index.js");
  EXPECT_EQ(loaded->folder, b.folder());

  const auto sql = read_migration(*loaded, m.migrations[2]);
  ASSERT_TRUE(sql);
  // The non-ASCII text comes back byte for byte.
  EXPECT_EQ(*sql, "select 'dépôt';\n");
  const auto code = read_function(*loaded, m.functions[0]);
  ASSERT_TRUE(code);
  // read_function yields bytes, which are compared through a std::string built from them.
  EXPECT_EQ(std::string(code->begin(), code->end()), "export default 1;\n");
}

struct ManifestCase {
  const char* what;
  std::function<void(Json&)> change;
};

// Every rule of the manifest, each broken once on an otherwise valid bundle.
const std::vector<ManifestCase>& manifest_cases() {
  // Each case edits only the manifest JSON and leaves every file as written, so the digests still
  // match.
  static const std::vector<ManifestCase> cases = {
      {"v 1", [](Json& m) { m["v"] = 1; }},
      {"v 3", [](Json& m) { m["v"] = 3; }},
      {"v as a float", [](Json& m) { m["v"] = 2.0; }},
      {"v as text", [](Json& m) { m["v"] = "2"; }},
      {"other format", [](Json& m) { m["format"] = "corvane-server-bundle-2"; }},
      {"extra key", [](Json& m) { m["extra"] = true; }},
      {"missing key", [](Json& m) { m.erase("serverVersion"); }},
      {"not an object", [](Json& m) { m = Json::array({m}); }},
      {"version with two parts", [](Json& m) { m["serverVersion"] = "1.4"; }},
      {"version with a suffix", [](Json& m) { m["serverVersion"] = "1.4.0-rc1"; }},
      {"version part of ten digits", [](Json& m) { m["serverVersion"] = "1.4.1234567890"; }},
      {"empty migrations", [](Json& m) { m["migrations"] = Json::array(); }},
      {"empty functions", [](Json& m) { m["functions"] = Json::array(); }},
      {"migrations not an array", [](Json& m) { m["migrations"] = m["migrations"][0]; }},
      {"duplicate version", [](Json& m) { m["migrations"][1] = m["migrations"][0]; }},
      {"versions out of order", [](Json& m) { std::swap(m["migrations"][0], m["migrations"][1]); }},
      {"version of 13 digits",
       [](Json& m) {
         // The file name changes together with the version, so only the 13-digit version rule is
         // broken and not the file-name rule.
         m["migrations"][0]["version"] = "2024010100000";
         m["migrations"][0]["file"] = "migrations/2024010100000_init.sql";
       }},
      {"name with a capital",
       [](Json& m) {
         // The name and the file change together, so only the capital letter is at fault.
         m["migrations"][0]["name"] = "Init";
         m["migrations"][0]["file"] = "migrations/20240101000000_Init.sql";
       }},
      {"name of 101 characters",
       [](Json& m) {
         // 101 characters: the file is renamed to match, so the name length alone is broken.
         const std::string name(101, 'a');
         m["migrations"][0]["name"] = name;
         m["migrations"][0]["file"] = std::string("migrations/20240101000000_") + name + ".sql";
       }},
      {"file in another letter case", [](Json& m) { m["migrations"][0]["file"] = "migrations/20240101000000_INIT.sql"; }},
      {"file in another folder", [](Json& m) { m["migrations"][0]["file"] = "sql/20240101000000_init.sql"; }},
      {"file escaping the folder", [](Json& m) { m["migrations"][0]["file"] = "migrations/../20240101000000_init.sql"; }},
      {"migration with an extra key", [](Json& m) { m["migrations"][0]["note"] = "x"; }},
      {"migration without a digest", [](Json& m) { m["migrations"][0].erase("sha256"); }},
      {"digest in upper case",
       [](Json& m) {
         // The same digest in upper-case hex is refused, so digests must be lowercase.
         std::string d = m["migrations"][0]["sha256"];
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["migrations"][0]["sha256"] = d;
       }},
      {"digest of 63 digits",
       [](Json& m) { m["migrations"][0]["sha256"] = m["migrations"][0]["sha256"].get<std::string>().substr(1); }},
      {"function name with a capital",
       [](Json& m) {
         // The path follows the name, so only the capital letter breaks a rule.
         m["functions"][0]["name"] = "Setup-company";
         m["functions"][0]["path"] = "Setup-company/index.js";
       }},
      {"function name starting with a dash",
       [](Json& m) {
         m["functions"][0]["name"] = "-setup";
         m["functions"][0]["path"] = "-setup/index.js";
       }},
      {"function name of 65 characters",
       [](Json& m) {
         const std::string name(65, 'f');
         m["functions"][0]["name"] = name;
         m["functions"][0]["path"] = name + "/index.js";
       }},
      {"function path with another entry file", [](Json& m) { m["functions"][0]["path"] = "setup-company/index.ts"; }},
      {"function path with a leading slash", [](Json& m) { m["functions"][0]["path"] = "/setup-company/index.js"; }},
      {"function path with a backslash", [](Json& m) { m["functions"][0]["path"] = "setup-company\\index.js"; }},
      {"two functions of one name", [](Json& m) { m["functions"][1] = m["functions"][0]; }},
      {"function digest of the other function", [](Json& m) { m["functions"][0]["sha256"] = m["functions"][1]["sha256"]; }},
  };
  return cases;
}

// A fresh folder per case keeps one case's break out of the next.
TEST(BundleLoad, EachBrokenManifestRuleIsBundleInvalid) {
  for (const auto& c : manifest_cases()) {
    SCOPED_TRACE(c.what);
    BundleFolder b;
    c.change(b.manifest());
    EXPECT_TRUE(is_invalid(b.load()));
  }
}

TEST(BundleLoad, ManifestTextThatIsNotOneCleanJsonObjectIsBundleInvalid) {
  BundleFolder b;
  const std::string good = b.manifest().dump();
  ASSERT_TRUE(parse_manifest(good));
  // good begins with "{"; dropping it and prepending {"v":2, gives a text with "v" twice.
  const std::string duplicated = std::string(R"({"v":2,)") + good.substr(1);  // "v" twice
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"trailing text", good + "x"},
      {"duplicate key", duplicated},
      {"invalid UTF-8 in a string", std::string(R"({"format":"corvane-server-bundle)") + "\xC3" + R"("})"},
  };
  for (const auto& [what, text] : texts) {
    SCOPED_TRACE(what);
    const auto parsed = parse_manifest(text);
    // ASSERT_FALSE stops the case before error() is read from a success.
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().is(bridge::ErrorCode::BundleInvalid));
  }
}

// The manifest is written first, so its digests are those of the original files, and each change
// happens afterwards.
TEST(BundleLoad, FilesMissingOversizedChangedOrNotUtf8AreBundleInvalid) {
  struct FileCase {
    const char* what;
    std::function<void(BundleFolder&)> change;
  };
  const std::vector<FileCase> cases = {
      {"manifest missing", [](BundleFolder& b) { std::filesystem::remove(b.folder() / "manifest.json"); }},
      {"migration missing",
       [](BundleFolder& b) { std::filesystem::remove(b.folder() / "migrations/20240101000001_config.sql"); }},
      {"function missing", [](BundleFolder& b) { std::filesystem::remove_all(b.folder() / "functions/ai_chat-2"); }},
      {"one byte changed in a migration",
       [](BundleFolder& b) {
         // The same bytes with the semicolon moved keep the length, so only the digest can catch
         // the change.
         write_file(b.folder() / "migrations/20240101000001_config.sql",
                    "create table private.config (key text primary key, value text)\n;");
       }},
      {"one byte changed in a function",
       [](BundleFolder& b) { write_file(b.folder() / "functions/setup-company/index.js", "export default 2;\n"); }},
      {"migration is a folder",
       [](BundleFolder& b) {
         // The path still exists but is a folder.
         std::filesystem::remove(b.folder() / "migrations/20240101000000_init.sql");
         std::filesystem::create_directory(b.folder() / "migrations/20240101000000_init.sql");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BundleFolder b;
    b.write_manifest();
    c.change(b);
    EXPECT_TRUE(is_invalid(load_bundle(b.folder())));
  }
}

TEST(BundleLoad, MigrationsMustBeUtf8WithTheirDigestOverTheStoredBytes) {
  // Four malformed forms: lone Latin-1 bytes, an encoded surrogate, an overlong "/", and a
  // sequence cut at the end of the file.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"Latin-1 byte", "select 'd\xE9p\xF4t';\n"},
      {"surrogate", "select '\xED\xA0\x80';\n"},
      {"overlong slash", "select '\xC0\xAF';\n"},
      {"cut sequence at the end", "select 1; -- \xE2\x82"},
  };
  for (const auto& [what, sql] : bad) {
    SCOPED_TRACE(what);
    BundleFolder b;
    b.add_migration("20250101000000", "late", sql);  // digest of the bad bytes: only UTF-8 can fail
    EXPECT_TRUE(is_invalid(b.load()));
  }
}

TEST(BundleLoad, AByteOrderMarkIsPartOfTheDigestAndLeftOutOfTheSql) {
  // The literal is split because "\xBFc…" would read "c" as another hex digit of the escape.
  const std::string sql = "\xEF\xBB\xBF" "create table t (id int);\n";
  {
    BundleFolder b;
    b.add_migration("20250101000000", "bom", sql);
    const auto loaded = b.load();
    ASSERT_TRUE(loaded) << loaded.error().code();
    const auto text = read_migration(*loaded, loaded->manifest.migrations.back());
    ASSERT_TRUE(text);
    // read_migration keeps the mark, and migration_sql_body drops it.
    EXPECT_EQ(*text, sql);
    EXPECT_EQ(migration_sql_body(*text), "create table t (id int);\n");
    // Text without a mark passes through unchanged.
    EXPECT_EQ(migration_sql_body("create table t (id int);\n"), "create table t (id int);\n");
    EXPECT_EQ(migration_sql_body("\xEF\xBB\xBF\xEF\xBB\xBF;"), "\xEF\xBB\xBF;");  // only one mark
  }
  {
    // A digest taken without the mark does not match the stored file.
    BundleFolder b;
    b.add_migration("20250101000000", "bom", sql);
    // The digest over the bytes after the first three, the file without its mark, does not match
    // the stored file.
    b.manifest()["migrations"].back()["sha256"] = sha256_hex(as_bytes(std::string_view(sql).substr(3)));
    EXPECT_TRUE(is_invalid(b.load()));
  }
}

TEST(BundleLoad, SizeLimitsAreInclusive) {
  // Exactly kBundleFileLimit bytes loads, and one more byte is refused.
  const std::string at_limit(kBundleFileLimit, ';');
  BundleFolder b;
  b.add_migration("20250101000000", "large", at_limit);
  ASSERT_TRUE(b.load());

  BundleFolder over;
  over.add_migration("20250101000000", "large", at_limit + ";");
  EXPECT_TRUE(is_invalid(over.load()));

  // The manifest, padded with trailing white space (still valid JSON).
  BundleFolder m;
  const std::string text = m.manifest().dump();
  // Spaces pad the manifest to exactly kManifestLimit bytes; trailing white space is still valid
  // JSON, so only the size decides.
  write_file(m.folder() / "manifest.json", text + std::string(kManifestLimit - text.size(), ' '));
  ASSERT_TRUE(load_bundle(m.folder()));
  write_file(m.folder() / "manifest.json", text + std::string(kManifestLimit - text.size() + 1, ' '));
  EXPECT_TRUE(is_invalid(load_bundle(m.folder())));
}

TEST(BundleLoad, AFileThatExistsButCannotBeReadIsIo) {
  BundleFolder b;
  b.write_manifest();
  const auto manifest = b.folder() / "manifest.json";
  std::filesystem::remove(manifest);
  std::filesystem::create_symlink("manifest.json", manifest);  // a loop: it exists but cannot be opened
  const auto loaded = load_bundle(b.folder());
  ASSERT_FALSE(loaded);
  // IO, not BundleInvalid, separates a file that cannot be read from one that is malformed.
  EXPECT_TRUE(loaded.error().is(bridge::ErrorCode::Io));
}

TEST(BundleLoad, FilesAreCheckedAgainWhenRead) {
  BundleFolder b;
  auto loaded = b.load();
  ASSERT_TRUE(loaded);
  // The file changes after the load, and read_migration checks its digest again.
  write_file(b.folder() / "migrations/20240101000000_init.sql", "drop schema public cascade;\n");
  const auto again = read_migration(*loaded, loaded->manifest.migrations[0]);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(bridge::ErrorCode::BundleInvalid));

  // An entry altered after loading is refused before any file is opened.
  BundleFunction escaped = loaded->manifest.functions[0];
  escaped.path = "../manifest.json";
  // Only the refusal is checked here, not its code.
  EXPECT_FALSE(read_function(*loaded, escaped));
}

TEST(BundleRules, SafeRelativePaths) {
  // Dots are allowed inside a segment, as long as no segment is exactly "." or "..".
  for (const char* path : {"a", "migrations/20240101000000_init.sql", "A-b_c.d/e", "x/.y/z.."}) {
    EXPECT_TRUE(is_safe_relative_path(path)) << path;
  }
  // Refused: empty, absolute, a trailing slash, an empty segment, dot segments, a backslash, a
  // space, a colon and non-ASCII text.
  for (const char* path : {"", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "a\\b", "a b", "a/b:c", "é"}) {
    EXPECT_FALSE(is_safe_relative_path(path)) << path;
  }
  // 255 characters is the inclusive upper limit.
  EXPECT_TRUE(is_safe_relative_path(std::string(255, 'a')));
  EXPECT_FALSE(is_safe_relative_path(std::string(256, 'a')));
}

TEST(BundleRules, ResourceDirectoryIsNeeded) {
  // Without a resource directory the answer is IO; with one, "resources/server" is appended.
  EXPECT_TRUE(bundle_folder(std::nullopt).error().is(bridge::ErrorCode::Io));
  EXPECT_EQ(*bundle_folder(std::filesystem::path("/opt/corvane")), "/opt/corvane/resources/server");
}

TEST(BundleRules, Utf8CheckHoldsAcrossPieceBoundaries) {
  // A four-byte character placed across every offset near the 64 KiB piece edge.
  for (std::size_t pad = 65'530; pad < 65'540; ++pad) {
    std::string text(pad, 'a');
    text += "\xF0\x9F\x98\x80";
    text += "b";
    EXPECT_TRUE(is_valid_utf8(text)) << pad;
    // Replacing the fourth byte with "x" leaves a three-byte lead-and-continuation run that ends
    // too early.
    text[pad + 3] = 'x';  // cut the character short
    EXPECT_FALSE(is_valid_utf8(text)) << pad;
  }
  // The continuation bytes sit at offsets 65534 to 65538, across the piece edge.
  std::string runs(65'534, 'a');
  runs += "\x80\x80\x80\x80\x80";  // continuation bytes without a lead byte
  EXPECT_FALSE(is_valid_utf8(runs));
}

TEST(BundleSql, LiteralsDoubleEveryQuote) {
  // Quoting only doubles each "'" and wraps the result in quotes; the empty string gives two
  // quotes.
  EXPECT_EQ(sql_literal(""), "''");
  EXPECT_EQ(sql_literal("it's"), "'it''s'");
  EXPECT_EQ(sql_literal("'); drop table x; --"), "'''); drop table x; --'");
  // The two trailing quotes become four, and the closing quote follows them.
  EXPECT_EQ(sql_literal("dépôt''"), "'dépôt'''''");
}

TEST(BundleSql, AMigrationIsAppliedAndRecordedInOneTransaction) {
  const BundleMigration m{"20250601000100", "server_configuration",
                          "migrations/20250601000100_server_configuration.sql", std::string(64, 'a')};
  // The record insert stores the version and name with an empty statements array, and "on conflict
  // (version) do nothing" keeps a repeated run from failing on an existing record.
  const std::string tail =
      "\ninsert into supabase_migrations.schema_migrations (version, name, statements)\n"
      "values ('20250601000100', 'server_configuration', array[]::text[])\n"
      "on conflict (version) do nothing;\n"
      "commit;";
  // The body goes between "begin;\n" and the record insert with no newline of its own, so the tail
  // begins with one.
  EXPECT_EQ(migration_transaction_sql(m, "create table t (id int);"), std::string("begin;\ncreate table t (id int);") + tail);
  // The byte-order mark of the stored file is not sent.
  EXPECT_EQ(migration_transaction_sql(m, "\xEF\xBB\xBF" "select 1;\n"), std::string("begin;\nselect 1;\n") + tail);
}

#ifdef CORVANE_GENERATED_BUNDLE
// The bundle that the build generates from server/ passes the loader
// and carries what provisioning relies on.
TEST(GeneratedBundle, PassesTheLoader) {
  // bundle_folder appends "resources/server" to the generated path.
  const auto folder = bundle_folder(std::filesystem::path(CORVANE_GENERATED_BUNDLE));
  ASSERT_TRUE(folder);
  const auto loaded = load_bundle(*folder);
  ASSERT_TRUE(loaded) << loaded.error().code();
  const auto& functions = loaded->manifest.functions;
  // At least one function must be named "setup-company".
  EXPECT_TRUE(std::any_of(functions.begin(), functions.end(), [](const auto& f) { return f.name == "setup-company"; }));
  std::string all_sql;
  for (const auto& m : loaded->manifest.migrations) {
    const auto text = read_migration(*loaded, m);
    ASSERT_TRUE(text) << m.file;
    // The bodies are joined without their marks, so the names can be searched in one text.
    all_sql += migration_sql_body(*text);
  }
  // These are plain substring searches, so each name only has to appear somewhere in the SQL.
  for (const char* needed : {"private.config", "private.configure_server", "private.set_server_version",
                             "public.custom_access_token_hook"}) {
    EXPECT_NE(all_sql.find(needed), std::string::npos) << needed;
  }
}
#endif

}  // namespace
}  // namespace corvane::provision
