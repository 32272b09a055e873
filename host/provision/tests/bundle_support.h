// A small server bundle written into a temporary folder for tests: three
// migrations and two functions, the manifest built from the files' real
// digests. Tests add, change and break entries before loading it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bridge/registry.h"
#include "common/encoding.h"
#include "platform/test/temp_dir.h"
#include "provision/bundle/bundle.h"

namespace corvane::provision {

using platform::test::TempDir;

// create_directories lets nested entries such as functions/<name>/index.js be written in one call,
// and trunc makes a rewrite replace the whole file. ASSERT_TRUE in a void helper returns only from
// the helper, so the caller goes on after a failed write.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

class BundleFolder {
 public:
  // Without the three migrations and two functions when empty is true.
  explicit BundleFolder(bool empty = false) {
    // An empty folder has empty migration and function arrays, which the loader refuses, so
    // entries must be added before it can load.
    if (empty) return;
    add_migration("20240101000000", "init", "create schema if not exists private;\n");
    add_migration("20240101000001", "config", "create table private.config (key text primary key, value text);\n");
    // Non-ASCII text in the third migration exercises the UTF-8 check, and "ai_chat-2" puts an
    // underscore and a digit in a function name.
    add_migration("20240215093000", "hook_2", "select 'dépôt';\n");
    add_function("setup-company", "export default 1;\n");
    add_function("ai_chat-2", "export default 2;\n");
  }

  const std::filesystem::path& folder() const { return dir_.path(); }
  bridge::Json& manifest() { return manifest_; }

  void add_migration(const std::string& version, const std::string& name, std::string_view sql) {
    // The file name follows "<version>_<name>.sql", the form the manifest rules compare against.
    const std::string file = std::string("migrations/") + version + "_" + name + ".sql";
    write_file(folder() / file, sql);
    // The digest is taken over exactly the bytes written, so the entry is valid as added.
    manifest_["migrations"].push_back(
        {{"version", version}, {"name", name}, {"file", file}, {"sha256", sha256_hex(as_bytes(sql))}});
  }
  void add_function(const std::string& name, std::string_view code) {
    write_file(folder() / "functions" / name / "index.js", code);
    manifest_["functions"].push_back(
        {{"name", name}, {"path", name + "/index.js"}, {"sha256", sha256_hex(as_bytes(code))}});
  }
  // The manifest reaches disk only here, so edits made through manifest() count only when they
  // come before this call or load().
  void write_manifest() { write_file(folder() / "manifest.json", manifest_.dump()); }

  Result<LoadedBundle> load() {
    write_manifest();
    return load_bundle(folder());
  }

 private:
  // Each BundleFolder gets its own temporary folder, so cases do not see each other's files.
  TempDir dir_{"corvane-bundle"};
  bridge::Json manifest_ = {{"format", "corvane-server-bundle"},
                            {"v", 2},
                            {"serverVersion", "1.4.0"},
                            {"migrations", bridge::Json::array()},
                            {"functions", bridge::Json::array()}};
};

}  // namespace corvane::provision
