/*
 * Tests the session file's text on its own. serialize is checked against nlohmann::ordered_json's
 * dump as the reference writer, and there are round trips through parse, texts the reader must
 * accept or refuse, and the UTF-8 decoding of next_code_point. The helpers turn Stores into plain
 * string maps so results compare with ==.
 */
#include "session/session_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane::session {
namespace {

std::string text_of(const SecureBytes& bytes) { return {bytes.begin(), bytes.end()}; }
std::optional<Store> parse_text(std::string_view text) {
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
Store store_of(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  Store store;
  for (const auto& [k, v] : pairs) store.emplace(k, SecureString(v));
  return store;
}
std::map<std::string, std::string> plain(const Store& store) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : store) out.emplace(k, v.str());
  return out;
}

TEST(SessionFile, SerializesCompactlyInByteOrderWithTheStandardEscapes) {
  // Covers each named escape, NUL and other controls, DEL and a C1 control (both written raw), and
  // two-, three- and four-byte characters. The NUL is appended separately because a string literal
  // would end there.
  const std::string awkward = std::string("quote\" backslash\\ nl\n cr\r tab\t bs\b ff\f nul") + '\0' +
                              "\x01\x1f del\x7f \xc2\x85 \xe2\x82\xac \xf0\x9f\x98\x80 /";
  // The keys are inserted out of order. In byte order "B" (0x42) comes before "a" (0x61), and the
  // key starting 0xC3 comes last.
  const Store store = store_of({{"b", "2"}, {"a", "1"}, {"ab", awkward}, {"\xc3\xa9", ""}, {"B", "upper"}});
  const auto bytes = serialize(store);
  ASSERT_TRUE(bytes.has_value());
  // Members in the byte order of their keys, and escapes as a standard JSON
  // writer makes them.
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  for (const char* key : {"B", "a", "ab", "b", "\xc3\xa9"}) expected[key] = store.at(key).str();
  EXPECT_EQ(text_of(*bytes), expected.dump());
  EXPECT_NE(text_of(*bytes).find(R"(\u0000\u0001\u001f)"), std::string::npos);

  const auto back = parse(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(plain(*back), plain(store));
  EXPECT_EQ(text_of(*serialize({})), "{}");
}

TEST(SessionFile, InvalidUtf8CannotBeSerialized) {
  EXPECT_FALSE(serialize(store_of({{"k", "\xff"}})).has_value());
  // An overlong two-byte NUL, refused in a key just as 0xFF is refused in a value.
  EXPECT_FALSE(serialize(store_of({{"\xc0\x80", "v"}})).has_value());
}

TEST(SessionFile, ParsesOnlyAnObjectOfTexts) {
  // Accepted: whitespace around and inside, every escape including \/ and a surrogate pair, and a
  // repeated key whose last value wins.
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> good = {
      {"{}", {}},
      {" \t\r\n{ \"a\" : \"1\" , \"b\":\"\"}\n", {{"a", "1"}, {"b", ""}}},
      {R"({"k":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})", {{"k", "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80"}}},
      {R"({"k":"old","k":"new"})", {{"k", "new"}}},
  };
  for (const auto& [text, expected] : good) {
    const auto parsed = parse_text(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(plain(*parsed), expected) << text;
  }
  // Refused: non-objects, non-string values, trailing commas or content, unquoted or single-quoted
  // keys, lone surrogates, unknown or short escapes, raw tabs, invalid UTF-8 and a leading byte
  // order mark.
  const std::vector<std::string> bad = {
      "", "   ", "[]", "\"text\"", "null", "{", "{\"a\":\"1\"", "{\"a\":1}", "{\"a\":null}", "{\"a\":{}}",
      "{\"a\":[\"x\"]}", "{\"a\":\"1\",}", "{\"a\" \"1\"}", "{\"a\":\"1\"} x", "{\"a\":\"1\"}{}",
      "{a:\"1\"}", "{'a':'1'}", "{\"a\":\"\\ud83d\"}", "{\"a\":\"\\ude00\"}", "{\"a\":\"\\x41\"}",
      "{\"a\":\"\\u12\"}", "{\"a\":\"tab\there\"}", "{\"a\":\"\xff\"}", "\xef\xbb\xbf{}",
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_text(text).has_value()) << text;
}

TEST(SessionFile, Utf8DecodingIsStrict) {
  const std::vector<std::pair<std::string, std::optional<char32_t>>> cases = {
      {"A", U'A'},
      {"\xc2\x85", 0x85},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF},
      {"\xc0\x80", std::nullopt},          // overlong
      {"\xe0\x80\x80", std::nullopt},      // overlong
      {"\xed\xa0\x80", std::nullopt},      // surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {"\xe2\x82", std::nullopt},          // cut short
      {"\x80", std::nullopt},              // continuation byte first
  };
  for (const auto& [bytes, expected] : cases) {
    std::size_t at = 0;
    EXPECT_EQ(next_code_point(bytes, at), expected) << bytes;
    // A decoded sequence must be consumed exactly.
    if (expected) {
      EXPECT_EQ(at, bytes.size());
    }
  }
}

}  // namespace
}  // namespace corvane::session
