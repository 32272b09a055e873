/*
 * Decides whether a call from the page may run, and reads its body under a size cap. admit checks
 * the sender and origin, then the method, then the registry, then the content type against the
 * command's body kind, and returns the first refusal it hits. read_body copies pieces from a
 * caller-supplied reader into a SecureText. It always wipes its staging buffer, and on any failure
 * it also wipes the partial body.
 */
#include "bridge/transport_rules.h"

#include "bridge/dispatcher.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvane::bridge {
namespace {

Admission refused(int status, std::string text) { return Admission{Admission::Kind::Refused, status, std::move(text)}; }

std::optional<std::string> header(const IncomingCall& call, const std::string& name) {
  const auto it = call.headers.find(name);
  if (it == call.headers.end()) return std::nullopt;
  return it->second;
}

// The media type of a content-type value: lower case, parameters dropped.
std::string media_type(std::string value) {
  // find answers npos when there is no ';', and substr(0, npos) keeps the whole value.
  value = value.substr(0, value.find(';'));
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  value.erase(value.begin(), std::find_if(value.begin(), value.end(), not_space));
  value.erase(std::find_if(value.rbegin(), value.rend(), not_space).base(), value.end());
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

}  // namespace

Admission admit(const Registry& registry, const IncomingCall& call) {
  // A missing origin header gives nullopt, which never equals the app's origin, so the call gets
  // 403; this runs before the method check, so a foreign OPTIONS also gets 403 rather than a
  // preflight.
  if (!call.from_main_view || header(call, "origin") != std::optional<std::string>(kAppOrigin)) {
    return refused(403, kForeignCallText);
  }
  if (call.method == "OPTIONS") return Admission{Admission::Kind::Preflight, 204};
  if (call.method != "POST") return refused(405, kMethodText);
  const CommandSpec* spec = registry.find(call.name);
  if (spec == nullptr) return refused(404, command_not_found_text(call.name));
  // A missing content type becomes empty and fails both checks below with 415; "Application/JSON;
  // charset=utf-8" reduces to "application/json".
  const std::string type = media_type(header(call, "content-type").value_or(""));
  if (spec->binary_body && type != "application/octet-stream") return refused(415, kBinaryTypeText);
  if (!spec->binary_body && type != "application/json") return refused(415, kJsonTypeText);
  return Admission{Admission::Kind::Run, 200, {}, spec};
}

BodyRead read_body(const std::function<ssize_t(char* buffer, std::size_t size)>& read, std::size_t limit,
                   SecureText& out, std::size_t size_hint) {
  // Sized once when the length is known, so the body is not copied as it grows.
  out.reserve(std::min(size_hint, limit));
  std::array<char, 64 * 1024> piece{};
  BodyRead result = BodyRead::Complete;
  for (;;) {
    const ssize_t n = read(piece.data(), piece.size());
    if (n == 0) break;
    if (n < 0) {
      result = BodyRead::Failed;
      break;
    }
    // Checked before appending, so out never passes limit: with a limit of 100, 90 bytes held and
    // a 20-byte piece, the read stops as TooLarge, while reaching exactly 100 is accepted.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      result = BodyRead::TooLarge;
      break;
    }
    out.append(piece.data(), static_cast<std::size_t>(n));
  }
  // piece held body bytes, so it is zeroed whatever the outcome.
  secure_wipe(piece.data(), piece.size());
  if (result != BodyRead::Complete) out.wipe();
  return result;
}

}  // namespace corvane::bridge
