#include "connection/code_file.h"

#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <iostream>
#include <vector>

#include "common/encoding.h"
#include "connection/tests/test_support.h"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

constexpr uid_t kOrdinaryUser = 1000;

std::string valid_code() {
  const std::string json = R"({"v":1,"backendUrl":"https://example.com","publishableKey":"k","secret":")" +
                           base64url_encode(std::vector<std::uint8_t>(32, 9)) + "\"}";
  return "CRVC1-" + base64url_encode(as_bytes(json));
}

// Sets an access list from its text form; false where the file system has none.
bool set_acl(const fs::path& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const bool ok = acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return ok;
}

struct CodeFileTest : ::testing::Test {
  TempDir root;
  fs::path machine = root.path() / "Corvane";
  fs::path file = machine / std::string(kCodeFileName);

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "ownership rules need root to set up";
    fs::create_directory(machine);
    ::chmod(machine.c_str(), 0755);
    write_text(file, valid_code() + "\n");
    ::chmod(file.c_str(), 0644);
  }
};

TEST_F(CodeFileTest, ReadsAFilePlacedByRoot) {
  const auto code = read_code_file(machine);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, valid_code());
}

struct ContentCase {
  std::string name;
  std::string content;
  std::optional<std::string> answer;  // nullopt: INVALID_CODE
};

std::vector<ContentCase> content_cases() {
  return {
      {"byte-order mark and line break", "\xEF\xBB\xBF" + valid_code() + "\r\n", valid_code()},
      {"surrounding white space", " \t" + valid_code() + "\n\n", valid_code()},
      {"only one byte-order mark removed", "\xEF\xBB\xBF\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},
      {"empty", "", ""},
      {"blank", " \n\t", ""},
      {"4096 bytes", std::string(4096, 'a'), std::string(4096, 'a')},
      {"4097 bytes", std::string(4097, 'a'), std::nullopt},
      {"not UTF-8", "CRVC1-\xFF", std::nullopt},
      {"cut inside a character", "CRVC1-\xE2\x82", std::nullopt},
  };
}

TEST_F(CodeFileTest, ContentIsCleanedOrRefused) {
  for (const auto& c : content_cases()) {
    write_text(file, c.content);
    const auto code = read_code_file(machine);
    if (c.answer) {
      ASSERT_TRUE(code) << c.name;
      EXPECT_EQ(*code, *c.answer) << c.name;
    } else {
      ASSERT_FALSE(code) << c.name;
      EXPECT_TRUE(code.error().is(bridge::ErrorCode::InvalidCode)) << c.name;
    }
  }
}

// The same rules on the bytes alone, without the file checks (and so without root).
TEST(CodeFileText, CleansOrRefusesTheBytes) {
  for (const auto& c : content_cases()) {
    const auto text = code_file_text(c.content);
    if (c.answer) {
      ASSERT_TRUE(text) << c.name;
      EXPECT_EQ(*text, *c.answer) << c.name;
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_TRUE(text.error().is(bridge::ErrorCode::InvalidCode)) << c.name;
    }
  }
}

TEST_F(CodeFileTest, AFileOthersCouldHaveWrittenIsIgnored) {
  struct Case {
    std::string name;
    std::function<bool(const fs::path& machine, const fs::path& file)> arrange;  // false: cannot arrange here
  };
  const Case cases[] = {
      {"file owned by an ordinary user", [](auto&, auto& f) { return ::chown(f.c_str(), kOrdinaryUser, 0) == 0; }},
      {"file writable by its group", [](auto&, auto& f) { return ::chmod(f.c_str(), 0664) == 0; }},
      {"file writable by everyone", [](auto&, auto& f) { return ::chmod(f.c_str(), 0646) == 0; }},
      {"folder owned by an ordinary user", [](auto& m, auto&) { return ::chown(m.c_str(), kOrdinaryUser, 0) == 0; }},
      {"folder writable by its group", [](auto& m, auto&) { return ::chmod(m.c_str(), 0775) == 0; }},
      {"folder writable by everyone", [](auto& m, auto&) { return ::chmod(m.c_str(), 01777) == 0; }},
      {"file is a link to a root file",
       [](auto&, auto& f) {
         const fs::path target = f.parent_path().parent_path() / "elsewhere.txt";
         fs::rename(f, target);
         fs::create_symlink(target, f);
         return true;
       }},
      {"folder is a link to a root folder",
       [](auto& m, auto&) {
         const fs::path real = m.parent_path() / "real";
         fs::rename(m, real);
         fs::create_directory_symlink(real, m);
         return true;
       }},
      {"file is a folder",
       [](auto&, auto& f) {
         fs::remove(f);
         fs::create_directory(f);
         return true;
       }},
      {"file is a pipe",
       [](auto&, auto& f) {
         fs::remove(f);
         return ::mkfifo(f.c_str(), 0644) == 0;
       }},
      {"file missing", [](auto&, auto& f) { return fs::remove(f); }},
      {"folder missing", [](auto& m, auto&) { return fs::remove_all(m) > 0; }},
      {"file with an access entry for another user",
       [](auto&, auto& f) { return set_acl(f, "u::rw-,u:1000:r--,g::r--,m::r--,o::r--"); }},
      {"folder with an access entry for another user",
       [](auto& m, auto&) { return set_acl(m, "u::rwx,u:1000:r-x,g::r-x,m::r-x,o::r-x"); }},
      {"folder with an inherited entry",
       [](auto& m, auto&) { return set_acl(m, "u::rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x", ACL_TYPE_DEFAULT); }},
  };
  for (const auto& c : cases) {
    TempDir own;
    const fs::path machine_dir = own.path() / "Corvane";
    const fs::path code_file = machine_dir / std::string(kCodeFileName);
    fs::create_directory(machine_dir);
    ::chmod(machine_dir.c_str(), 0755);
    write_text(code_file, valid_code());
    ::chmod(code_file.c_str(), 0644);
    ASSERT_TRUE(read_code_file(machine_dir).value_or(std::nullopt)) << c.name << ": the baseline is read";
    if (!c.arrange(machine_dir, code_file)) {
      if (errno == ENOTSUP) {
        std::cout << c.name << ": skipped, this file system has no access lists\n";
      } else {
        ADD_FAILURE() << c.name << ": could not be arranged here";
      }
      continue;
    }
    const auto code = read_code_file(machine_dir);
    ASSERT_TRUE(code) << c.name;
    EXPECT_FALSE(*code) << c.name;
  }
}

TEST_F(CodeFileTest, AnAccessListWithOnlyTheBaseEntriesIsFine) {
  ASSERT_TRUE(set_acl(file, "u::rw-,g::r--,o::r--"));
  EXPECT_EQ(read_code_file(machine).value_or(std::nullopt), valid_code());
}

}  // namespace
}  // namespace corvane::connection
