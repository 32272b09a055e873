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

}  // namespace corvane::connection
