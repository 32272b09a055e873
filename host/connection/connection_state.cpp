#include "connection/connection_state.h"

#include "common/encoding.h"
#include "connection/backend_url.h"
#include "connection/code_file.h"

namespace corvane::connection {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using storage::OpenStatus;
using storage::SealedKind;

}  // namespace

Result<ConnectionCode> connection_parse(std::string_view code) { return parse_connection_code(code); }

Result<void> connection_save(ConnectionState& state, std::string_view backend_url, std::string_view publishable_key) {
  return state.locked([&]() -> Result<void> {
    if (!is_canonical_backend_url(backend_url) || !is_valid_publishable_key(publishable_key)) {
      return fail(ErrorCode::InvalidCode);
    }
    const auto path = state.storage().sealed_path(SealedKind::Connection);
    if (!path) return fail(ErrorCode::Io);
    SecureBytes plaintext = to_secure_bytes(
        record_json(ConnectionRecord{std::string(backend_url), std::string(publishable_key)}));
    if (!state.storage().seal_and_write(*path, plaintext, SealedKind::Connection)) return fail(ErrorCode::Io);
    return {};
  });
}

Result<std::optional<ConnectionRecord>> connection_load(ConnectionState& state) {
  return state.locked([&]() -> Result<std::optional<ConnectionRecord>> {
    const auto path = state.storage().sealed_path(SealedKind::Connection);
    if (!path) return fail(ErrorCode::Io);
    const auto opened = state.storage().read_and_open(*path, SealedKind::Connection);
    if (!opened) return fail(ErrorCode::Io);
    if (opened->status != OpenStatus::Opened) return std::optional<ConnectionRecord>();
    return parse_record(opened->plaintext);
  });
}

Result<void> connection_clear(ConnectionState& state) {
  return state.locked([&]() -> Result<void> {
    const auto path = state.storage().sealed_path(SealedKind::Connection);
    if (!path) return fail(ErrorCode::Io);
    if (!storage::remove_file(*path)) return fail(ErrorCode::Io);
    return {};
  });
}

Result<std::optional<std::string>> connection_code_file(ConnectionState& state) {
  // The folders are looked up together: no data directory means IO here too.
  if (!state.storage().data_directory()) return fail(ErrorCode::Io);
  return read_code_file(state.machine_directory());
}

void register_connection_commands(bridge::Registry& registry, ConnectionState& state) {
  registry.add("connection_parse", [](bridge::Invocation& in) -> bridge::Outcome {
    const SecureString code = in.secret_text("code");
    auto parsed = connection_parse(code.view());
    if (!parsed) return fail(parsed.error());
    return bridge::Json{{"backendUrl", parsed->backend_url},
                        {"publishableKey", parsed->publishable_key},
                        {"secret", parsed->secret.str()}};
  }, bridge::CommandOptions{.secret_answer = true});
  registry.add("connection_save", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const std::string backend_url = in.text("backendUrl");
    const std::string publishable_key = in.text("publishableKey");
    if (auto saved = connection_save(state, backend_url, publishable_key); !saved) return fail(saved.error());
    return bridge::Json(nullptr);
  });
  registry.add("connection_load", [&state](bridge::Invocation&) -> bridge::Outcome {
    auto record = connection_load(state);
    if (!record) return fail(record.error());
    if (!*record) return bridge::Json(nullptr);
    return bridge::Json{{"backendUrl", (*record)->backend_url}, {"publishableKey", (*record)->publishable_key}};
  });
  registry.add("connection_clear", [&state](bridge::Invocation&) -> bridge::Outcome {
    if (auto cleared = connection_clear(state); !cleared) return fail(cleared.error());
    return bridge::Json(nullptr);
  });
  registry.add("connection_code_file", [&state](bridge::Invocation&) -> bridge::Outcome {
    auto code = connection_code_file(state);
    if (!code) return fail(code.error());
    if (!*code) return bridge::Json(nullptr);
    return bridge::Json(**code);
  });
}

}  // namespace corvane::connection
