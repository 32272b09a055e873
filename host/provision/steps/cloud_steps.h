// The steps that create a cloud project and prepare it: the account access,
// the organisation, the project itself (a lost creation answer is recovered
// by looking the project up before creating another), the wait until it is
// healthy, and its default API keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"
#include "provision/steps/run.h"

namespace corvane::provision {

inline constexpr std::string_view kProjectRegion = "ap-south-1";
inline constexpr std::size_t kDatabasePasswordChars = 32;

// Fills a buffer with random bytes; false on failure.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// 32 characters of A-Z, a-z and 0-9, drawn by rejection so that every
// character is equally likely. INTERNAL when the random source fails.
Result<SecureString> draw_database_password(const RandomSource& random);

std::shared_ptr<Step> supabase_access_step();
std::shared_ptr<Step> organization_step();
std::shared_ptr<Step> create_project_step(RandomSource random = {});
std::shared_ptr<Step> wait_project_step();
std::shared_ptr<Step> api_keys_step();

// Adds the five steps above to the table.
void add_cloud_steps(StepTable& steps);

}  // namespace corvane::provision
