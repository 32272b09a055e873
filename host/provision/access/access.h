// Where an access to the Supabase account lives and how it is used: in the
// saved set-up state when there is one, else in ProvisionState's in-memory
// slot; refreshed at the broker before every use when it expires within 120 s.
#pragma once

#include <cstdint>
#include <optional>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"
#include "provision/http/http.h"
#include "provision/provision_state.h"
#include "provision/setup_state.h"

namespace corvane::provision {

inline constexpr std::int64_t kRefreshMarginSeconds = 120;

// An oauth access whose expiry is known and less than 120 seconds away
// (already expired counts as 0). Personal tokens never need a refresh.
bool needs_refresh(const SupabaseAccess& access, std::int64_t now);

// A usable token of the access, refreshed at the broker first when needed
// (the client must allow the broker's origin). refreshed is set when the
// access changed, so the caller can save it. SUPABASE_ACCESS_NEEDED without an
// access, or when it cannot be refreshed (no refresh token, or the broker
// refuses with OAUTH_REFUSED); other broker errors pass.
Result<SecureString> usable_token(ProvisionState& state, HttpClient& client, std::optional<SupabaseAccess>& access,
                                  bool& refreshed);

// The token of the saved state's access; a refresh is saved at once. The
// caller holds the ProvisionState lock.
Result<SecureString> current_token(ProvisionState& state, HttpClient& client, SetupState& setup);

// Stores a new access: into the saved set-up state (adding the step
// supabase_access) when one exists, else into the in-memory slot. The caller
// holds the ProvisionState lock.
Result<void> store_access(ProvisionState& state, SupabaseAccess access);

// Revokes the refresh token of an oauth access at the broker; the outcome is
// ignored, and nothing happens when no client can be built.
void revoke_quietly(ProvisionState& state, const std::optional<SupabaseAccess>& access);

}  // namespace corvane::provision
