// Connection codes and the saved connection record. The input is tried as a
// whole code, as the JSON inside a code (so the JSON rules are reached without
// the fuzzer having to find base64url), and as a record's plaintext. A code or
// record that parses must give the same fields again from its own encoding,
// and its fields must keep the rules.
#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "connection/backend_url.h"
#include "connection/connection_code.h"
#include "fuzz/fuzz_support.h"

using namespace corvane;
using namespace corvane::connection;

namespace {

std::string encode_code(const ConnectionCode& code) {
  nlohmann::ordered_json json;
  json["v"] = kFormatVersion;
  json["backendUrl"] = code.backend_url;
  json["publishableKey"] = code.publishable_key;
  json["secret"] = code.secret.str();
  return std::string(kCodePrefix) + base64url_encode(as_bytes(json.dump()));
}

void check_code(std::string_view text) {
  const auto parsed = parse_connection_code(text);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().is(bridge::ErrorCode::InvalidCode));
    return;
  }
  FUZZ_CHECK(text.size() <= kMaxCodeBytes);
  FUZZ_CHECK(is_canonical_backend_url(parsed->backend_url));
  FUZZ_CHECK(is_valid_publishable_key(parsed->publishable_key));
  const auto secret = base64url_decode(parsed->secret.view());
  FUZZ_CHECK(secret && secret->size() == kSecretBytes);
  const std::string again = encode_code(*parsed);
  if (again.size() > kMaxCodeBytes) return;  // the original may have had a shorter encoding
  const auto reparsed = parse_connection_code(again);
  FUZZ_CHECK(reparsed);
  FUZZ_CHECK(reparsed->backend_url == parsed->backend_url);
  FUZZ_CHECK(reparsed->publishable_key == parsed->publishable_key);
  FUZZ_CHECK(reparsed->secret.str() == parsed->secret.str());
}

void check_record(std::span<const std::uint8_t> bytes) {
  const auto record = parse_record(bytes);
  if (!record) return;
  FUZZ_CHECK(is_canonical_backend_url(record->backend_url));
  FUZZ_CHECK(is_valid_publishable_key(record->publishable_key));
  const std::string again = record_json(*record);
  const auto reparsed = parse_record(as_bytes(again));
  FUZZ_CHECK(reparsed);
  FUZZ_CHECK(reparsed->backend_url == record->backend_url);
  FUZZ_CHECK(reparsed->publishable_key == record->publishable_key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_code(text);
  check_code(std::string(kCodePrefix) + base64url_encode(fuzz::as_span(data, size)));
  check_record(fuzz::as_span(data, size));
  return 0;
}
