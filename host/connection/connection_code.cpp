#include "connection/connection_code.h"

#include <map>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "connection/backend_url.h"

namespace corvane::connection {
namespace {

using nlohmann::json;

// One JSON object whose top-level members each appear once. nlohmann keeps
// the last of duplicate members, so duplicates are counted while parsing.
std::optional<json> parse_object_once(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
  if (bytes.size() >= 3 && std::equal(kBom, kBom + 3, bytes.begin())) return std::nullopt;
  std::map<std::string, int> seen;
  bool duplicate = false;
  const json::parser_callback_t count = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) duplicate |= ++seen[parsed.get<std::string>()] > 1;
    return true;
  };
  json value = json::parse(bytes.begin(), bytes.end(), count, false);
  if (value.is_discarded() || !value.is_object() || duplicate) return std::nullopt;
  return value;
}

const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_version_one(const json* v) {
  if (v == nullptr) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == kFormatVersion;
  if (v->is_number_integer()) return v->get<std::int64_t>() == 1;
  return false;  // 1.0 and other non-integers are not the version
}

const std::string* text_member(const json& object, const char* name) {
  const json* value = member(object, name);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool is_base64url_text(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_valid_publishable_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxPublishableKeyChars) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<ConnectionCode> parse_connection_code(std::string_view code) {
  const auto invalid = bridge::fail(bridge::ErrorCode::InvalidCode);
  if (code.size() <= kCodePrefix.size() || code.size() > kMaxCodeBytes || !code.starts_with(kCodePrefix)) {
    return invalid;
  }
  const std::string_view payload = code.substr(kCodePrefix.size());
  if (!is_base64url_text(payload)) return invalid;
  const auto decoded = base64url_decode(payload);
  if (!decoded) return invalid;
  auto object = parse_object_once(*decoded);
  if (!object) return invalid;
  // The parsed copy of the secret is wiped when this call ends, whatever the outcome.
  struct WipeSecret {
    json& object;
    ~WipeSecret() {
      const auto it = object.find("secret");
      if (it != object.end() && it->is_string()) {
        auto* text = it->get_ptr<std::string*>();
        secure_wipe(text->data(), text->capacity());
      }
    }
  } wipe_secret{*object};

  const std::string* backend_url = text_member(*object, "backendUrl");
  const std::string* publishable_key = text_member(*object, "publishableKey");
  const std::string* secret = text_member(*object, "secret");
  if (!is_version_one(member(*object, "v")) || backend_url == nullptr || publishable_key == nullptr ||
      secret == nullptr) {
    return invalid;
  }
  if (!is_canonical_backend_url(*backend_url) || !is_valid_publishable_key(*publishable_key)) return invalid;
  const auto secret_bytes = base64url_decode(*secret);
  if (!secret_bytes || secret_bytes->size() != kSecretBytes) return invalid;
  return ConnectionCode{*backend_url, *publishable_key, SecureString(*secret)};
}

std::string record_json(const ConnectionRecord& record) {
  nlohmann::ordered_json out;
  out["v"] = kFormatVersion;
  out["backendUrl"] = record.backend_url;
  out["publishableKey"] = record.publishable_key;
  return out.dump();
}

std::optional<ConnectionRecord> parse_record(std::span<const std::uint8_t> plaintext) {
  const auto object = parse_object_once(plaintext);
  if (!object) return std::nullopt;
  const std::string* backend_url = text_member(*object, "backendUrl");
  const std::string* publishable_key = text_member(*object, "publishableKey");
  if (!is_version_one(member(*object, "v")) || backend_url == nullptr || publishable_key == nullptr) {
    return std::nullopt;
  }
  if (!is_canonical_backend_url(*backend_url) || !is_valid_publishable_key(*publishable_key)) return std::nullopt;
  return ConnectionRecord{*backend_url, *publishable_key};
}

}  // namespace corvane::connection
