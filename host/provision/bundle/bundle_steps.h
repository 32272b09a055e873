// The two steps that carry the server bundle to a server: the migrations
// (each applied and recorded in one transaction, through either SQL runner)
// and the deployment of every edge function (cloud projects).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "provision/steps/run.h"
#include "provision/steps/step_support.h"

namespace corvane::provision {

inline constexpr std::chrono::seconds kDeployTimeout{120};

// The table that records applied migrations, created when missing.
std::string migrations_table_sql();

// The versions recorded in supabase_migrations.schema_migrations.
// SUPABASE_REFUSED for an answer that is not rows with a string "version".
Result<std::set<std::string>> applied_migrations(StepSql& sql);

// Whether every migration of the bundle is recorded on the server. A refusal
// (the table does not exist yet) is "no"; other errors pass.
Result<bool> migrations_applied(StepSql& sql, const LoadedBundle& bundle);

std::shared_ptr<Step> migrations_step();
std::shared_ptr<Step> deploy_functions_step();

}  // namespace corvane::provision
