/*
 * Answers every update check with null and refuses every install with NotAllowed, whatever the
 * version.
 */
#include "updates/updates.h"

namespace corvane::updates {

bridge::Result<bridge::Json> update_check() { return bridge::Json(nullptr); }

bridge::Result<void> update_install(std::string_view /*version*/) {
  return bridge::fail(bridge::ErrorCode::NotAllowed);
}

}  // namespace corvane::updates
