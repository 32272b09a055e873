#include "connection/connection_code.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/encoding.h"

namespace corvane::connection {
namespace {

std::string secret_of(std::size_t bytes) { return base64url_encode(std::vector<std::uint8_t>(bytes, 0xA5)); }

std::string code_of(const std::string& json_text) { return std::string(kCodePrefix) + base64url_encode(as_bytes(json_text)); }

std::string code_json(const std::string& v, const std::string& url, const std::string& key, const std::string& secret) {
  return R"({"v":)" + v + R"(,"backendUrl":")" + url + R"(","publishableKey":")" + key + R"(","secret":")" + secret +
         R"("})";
}

const std::string kUrl = "https://abcdefghijklmnopqrst.supabase.co";
const std::string kKey = "sb_publishable_AbC-12.x";

TEST(ConnectionCode, AcceptsAValidCodeAndAnswersItsFieldsUnchanged) {
  const std::string secret = secret_of(32);
  const auto parsed = parse_connection_code(code_of(code_json("1", kUrl, kKey, secret)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->backend_url, kUrl);
  EXPECT_EQ(parsed->publishable_key, kKey);
  EXPECT_EQ(parsed->secret.str(), secret);
}

TEST(ConnectionCode, EveryBrokenRuleIsInvalidCode) {
  const std::string good = code_json("1", kUrl, kKey, secret_of(32));
  const std::string good_code = code_of(good);
  // JSON whose length leaves 4 unused bits in the last character (trailing
  // white space is allowed after the value).
  std::string spaced = good;
  while (spaced.size() % 3 != 1) spaced += ' ';
  const std::string spaced_code = code_of(spaced);
  std::string trailing_bits_set = spaced_code;
  trailing_bits_set.back() = static_cast<char>(trailing_bits_set.back() + 1);  // A→B, Q→R, g→h, w→x
  struct Case {
    std::string name;
    std::string code;
    bool valid;
  };
  const Case cases[] = {
      {"prefix alone", "CRVC1-", false},
      {"empty", "", false},
      {"lower-case prefix", "crvc1-" + good_code.substr(6), false},
      {"other version prefix", "CRVC2-" + good_code.substr(6), false},
      {"padding appended", good_code + "=", false},
      {"spaced JSON", spaced_code, true},
      {"padded encoding", spaced_code + "==", false},
      {"standard alphabet", "CRVC1-" + std::string("eyJ2Ijox+/"), false},
      {"white space inside", good_code.substr(0, 20) + " " + good_code.substr(20), false},
      {"trailing line feed", good_code + "\n", false},
      {"non-zero trailing bits", trailing_bits_set, false},
      {"over 2048 bytes", code_of(code_json("1", kUrl, std::string(512, 'k'), secret_of(32)) +
                                  std::string(2048, ' ')), false},
      {"v 2", code_of(code_json("2", kUrl, kKey, secret_of(32))), false},
      {"v 0", code_of(code_json("0", kUrl, kKey, secret_of(32))), false},
      {"v 1.0", code_of(code_json("1.0", kUrl, kKey, secret_of(32))), false},
      {"v as text", code_of(code_json("\"1\"", kUrl, kKey, secret_of(32))), false},
      {"url with trailing slash", code_of(code_json("1", kUrl + "/", kKey, secret_of(32))), false},
      {"http url", code_of(code_json("1", "http://example.com", kKey, secret_of(32))), false},
      {"url with port 443", code_of(code_json("1", kUrl + ":443", kKey, secret_of(32))), false},
      {"secret of 31 bytes", code_of(code_json("1", kUrl, kKey, secret_of(31))), false},
      {"secret of 33 bytes", code_of(code_json("1", kUrl, kKey, secret_of(33))), false},
      {"padded secret", code_of(code_json("1", kUrl, kKey, secret_of(32) + "=")), false},
      {"key of 512", code_of(code_json("1", kUrl, std::string(512, 'k'), secret_of(32))), true},
      {"key of 513", code_of(code_json("1", kUrl, std::string(513, 'k'), secret_of(32))), false},
      {"empty key", code_of(code_json("1", kUrl, "", secret_of(32))), false},
      {"key with plus", code_of(code_json("1", kUrl, "sb+key", secret_of(32))), false},
      {"key with space", code_of(code_json("1", kUrl, "sb key", secret_of(32))), false},
      {"missing secret", code_of(R"({"v":1,"backendUrl":")" + kUrl + R"(","publishableKey":"k"})"), false},
      {"duplicate member", code_of(R"({"v":1,"v":1,"backendUrl":")" + kUrl +
                                   R"(","publishableKey":"k","secret":")" + secret_of(32) + "\"}"),
       false},
      {"extra member ignored", code_of(R"({"v":1,"note":"x","backendUrl":")" + kUrl +
                                       R"(","publishableKey":"k","secret":")" + secret_of(32) + "\"}"),
       true},
      {"nested duplicate is not top level", code_of(R"({"v":1,"x":{"a":1},"y":{"a":2},"backendUrl":")" + kUrl +
                                                    R"(","publishableKey":"k","secret":")" + secret_of(32) + "\"}"),
       true},
      {"array", code_of("[1,2]"), false},
      {"two values", code_of(good + good), false},
      {"byte-order mark", code_of("\xEF\xBB\xBF" + good), false},
      {"not JSON", code_of("v=1"), false},
      {"not UTF-8", code_of(R"({"v":1,"backendUrl":")" + kUrl + R"(","publishableKey":"k","secret":")" +
                            secret_of(32) + "\",\"x\":\"\xFF\"}"),
       false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_connection_code(c.code);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!c.valid && !parsed) {
      EXPECT_TRUE(parsed.error().is(bridge::ErrorCode::InvalidCode)) << c.name;
    }
  }
}

TEST(ConnectionCode, PublishableKeyRule) {
  EXPECT_TRUE(is_valid_publishable_key("a"));
  EXPECT_TRUE(is_valid_publishable_key("sb_publishable_x.y-z_0"));
  EXPECT_TRUE(is_valid_publishable_key(std::string(512, 'Z')));
  EXPECT_FALSE(is_valid_publishable_key(std::string(513, 'Z')));
  for (const char* bad : {"", "a/b", "a=b", "a+b", "\xC3\xA4", "a\nb", "a~b"}) EXPECT_FALSE(is_valid_publishable_key(bad)) << bad;
}

TEST(ConnectionRecord, RoundTripsAndRefusesWhatIsNotARecord) {
  const ConnectionRecord record{kUrl, kKey};
  const std::string json = record_json(record);
  EXPECT_EQ(json, R"({"v":1,"backendUrl":")" + kUrl + R"(","publishableKey":")" + kKey + R"("})");
  const auto back = parse_record(as_bytes(json));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->backend_url, kUrl);
  EXPECT_EQ(back->publishable_key, kKey);

  const std::string not_records[] = {
      R"({"v":2,"backendUrl":")" + kUrl + R"(","publishableKey":"k"})",
      R"({"v":1,"backendUrl":")" + kUrl + R"(/","publishableKey":"k"})",
      R"({"v":1,"backendUrl":")" + kUrl + R"(","publishableKey":"k+"})",
      R"({"v":1,"backendUrl":")" + kUrl + R"("})",
      R"("just text")",
      "",
      "\x01\x02garbage",
  };
  for (const auto& text : not_records) EXPECT_FALSE(parse_record(as_bytes(text))) << text;
}

}  // namespace
}  // namespace corvane::connection
