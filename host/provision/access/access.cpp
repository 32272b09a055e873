/*
 * Turns a stored Supabase access into a usable token, refreshing OAuth accesses at the broker when
 * they are close to expiry, and stores or revokes accesses. `usable_token` updates an optional
 * access in place and reports whether it changed. `current_token` wraps it for a saved SetupState
 * and saves any refresh at once. `store_access` writes into the saved state when one loads, else
 * into ProvisionState's slot.
 */
#include "provision/access/access.h"

#include <limits>

#include "provision/access/broker.h"

namespace corvane::provision {
namespace {

using bridge::fail;
using bridge::ErrorCode;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // Clamps only when b is positive and the sum would pass the int64 maximum.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

bool needs_refresh(const SupabaseAccess& access, std::int64_t now) {
  if (access.kind != AccessKind::OAuth || !access.expires_at) return false;
  // For example, expires_at 1000 at now 950 leaves 50 seconds, which is below 120, so a refresh is
  // needed; at now 1100 the time left is 0.
  const std::int64_t left = *access.expires_at > now ? *access.expires_at - now : 0;
  return left < kRefreshMarginSeconds;
}

Result<SecureString> usable_token(ProvisionState& state, HttpClient& client, std::optional<SupabaseAccess>& access,
                                  bool& refreshed) {
  refreshed = false;
  if (!access) return fail(ErrorCode::SupabaseAccessNeeded);
  // Accesses that need no refresh, including personal tokens, are returned unchanged.
  if (!needs_refresh(*access, state.now())) return access->access_token;
  if (!access->refresh_token) return fail(ErrorCode::SupabaseAccessNeeded);
  Broker broker(client, state.settings());
  auto grant = broker.refresh(*access->refresh_token);
  if (!grant) {
    // A broker refusal becomes SUPABASE_ACCESS_NEEDED; every other error passes through unchanged.
    if (grant.error().is(ErrorCode::OauthRefused)) return fail(ErrorCode::SupabaseAccessNeeded);
    return fail(grant.error());
  }
  // The access is updated in place, and `refreshed` is set only after all three fields change, so
  // the caller knows to save.
  access->access_token = std::move(grant->access_token);
  access->refresh_token = std::move(grant->refresh_token);
  access->expires_at = saturating_add(state.now(), grant->expires_in);
  refreshed = true;
  return access->access_token;
}

Result<SecureString> current_token(ProvisionState& state, HttpClient& client, SetupState& setup) {
  bool refreshed = false;
  auto token = usable_token(state, client, setup.supabase_access, refreshed);
  if (!token) return token;
  if (refreshed) {
    // If saving fails the call fails, even though the refreshed token is already held in memory.
    if (auto saved = save_state(state, setup); !saved) return fail(saved.error());
  }
  return token;
}

Result<void> store_access(ProvisionState& state, SupabaseAccess access) {
  auto loaded = load_state(state);
  if (!loaded) return fail(loaded.error());
  // When no saved set-up state exists, the access goes into the in-memory slot and no step is
  // recorded.
  if (!*loaded) {
    state.put_slot_access(std::move(access));
    return {};
  }
  SetupState& setup = **loaded;
  setup.supabase_access = std::move(access);
  setup.add_step(ProvisionStep::SupabaseAccess);
  return save_state(state, setup);
}

void revoke_quietly(ProvisionState& state, const std::optional<SupabaseAccess>& access) {
  if (!access || access->kind != AccessKind::OAuth || !access->refresh_token) return;
  auto client = state.new_client({state.settings().broker_base});
  if (!client) return;
  Broker(*client, state.settings()).revoke(*access);
}

}  // namespace corvane::provision
