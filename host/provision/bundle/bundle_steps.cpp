/*
 * Builds the two steps that carry the loaded bundle to a server: one applies the bundle's
 * migrations over SQL, the other uploads each edge function through the management API. Each
 * step's verify reports whether its work is already on the server, and its execute does the work.
 * Execute reads every file again through read_migration or read_function, so each file is checked
 * at the moment it is sent. Migrations depend on the recording table: execute creates it, reads
 * the recorded versions, and sends each unrecorded migration as one transaction that also writes
 * its row.
 */
#include "provision/bundle/bundle_steps.h"

#include <utility>
#include <vector>

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

constexpr std::string_view kAppliedVersionsSql =
    "select version from supabase_migrations.schema_migrations order by version;";

// Progress text counted from one: numbered("Migration", 3, 10) gives "Migration 3 of 10".
std::string numbered(std::string_view what, std::size_t i, std::size_t n) {
  return std::string(what) + " " + std::to_string(i) + " of " + std::to_string(n);
}

class MigrationsStep final : public Step {
 public:
  // The step counts as done only when every bundle version is recorded; a missing table reads as
  // "not done" instead of failing.
  Result<bool> verify(StepContext& context) override {
    auto sql = StepSql::open(context);
    if (!sql) return fail(sql.error());
    return migrations_applied(*sql, context.bundle());
  }

  Result<void> execute(StepContext& context) override {
    auto sql = StepSql::open(context);
    if (!sql) return fail(sql.error());
    // The table must exist before the recorded versions are read, otherwise the select fails on a
    // fresh server.
    if (auto created = sql->run(migrations_table_sql()); !created) return fail(created.error());
    auto applied = applied_migrations(*sql);
    if (!applied) return fail(applied.error());

    const LoadedBundle& bundle = context.bundle();
    const auto& migrations = bundle.manifest.migrations;
    // Manifest order is kept. Recorded versions are skipped wherever they fall, and a failure
    // stops the loop with earlier migrations already committed, so a later run resumes after them.
    for (std::size_t i = 0; i < migrations.size(); ++i) {
      const BundleMigration& migration = migrations[i];
      if (applied->contains(migration.version)) continue;
      context.detail(numbered("Migration", i + 1, migrations.size()));
      // Read and checked again here, so a file changed after loading fails instead of being sent.
      auto text = read_migration(bundle, migration);
      if (!text) return fail(text.error());
      if (auto done = sql->run(migration_transaction_sql(migration, *text)); !done) return fail(done.error());
    }
    return {};
  }
};

// entrypoint_path reuses the manifest path, for example "name/index.js".
Json deploy_metadata(const BundleFunction& function) {
  Json metadata = Json::object();
  metadata["name"] = function.name;
  metadata["entrypoint_path"] = function.path;
  metadata["verify_jwt"] = false;
  return metadata;
}

class DeployFunctionsStep final : public Step {
 public:
  // A setup-done answer becomes the SetupDone error, and only status 200 counts as already
  // deployed; any other status means the functions still need to be deployed.
  Result<bool> verify(StepContext& context) override {
    auto answer = setup_company_status(context);
    if (!answer) return fail(answer.error());
    if (is_setup_done_answer(*answer)) return fail(ErrorCode::SetupDone);
    return answer->status == 200;
  }

  Result<void> execute(StepContext& context) override {
    const SetupState& setup = context.setup();
    // Only a cloud project with a saved, well-formed project ref can deploy here; reaching this
    // point otherwise is an internal error.
    if (setup.provider != Provider::SupabaseCloud || !setup.project_ref || !is_project_ref(*setup.project_ref)) {
      return fail(ErrorCode::Internal);
    }
    const std::string path = "/v1/projects/" + *setup.project_ref + "/functions/deploy?slug=";
    const LoadedBundle& bundle = context.bundle();
    const auto& functions = bundle.manifest.functions;
    ManagementApi api = context.api();
    // Every function is uploaded on each execute, with no skip for ones already present; the first
    // failed read or upload stops the step.
    for (std::size_t i = 0; i < functions.size(); ++i) {
      const BundleFunction& function = functions[i];
      context.detail(numbered("Function", i + 1, functions.size()));
      auto code = read_function(bundle, function);
      if (!code) return fail(code.error());

      const std::string metadata = deploy_metadata(function).dump();
      std::vector<MultipartPart> parts;
      // The metadata part has no file name or type; the code follows under its bundle path as
      // octet-stream.
      parts.push_back(MultipartPart{"metadata", std::nullopt, std::nullopt,
                                    std::vector<std::uint8_t>(metadata.begin(), metadata.end())});
      parts.push_back(MultipartPart{"file", function.path, "application/octet-stream", std::move(*code)});
      // The slug is a function name (a-z, 0-9, "_", "-"): nothing to escape.
      auto answer = api.call_multipart(path + function.name, std::move(parts), kDeployTimeout);
      if (!answer) return fail(answer.error());
      if (auto ok = check_status(*answer); !ok) return fail(ok.error());
    }
    return {};
  }
};

}  // namespace

std::string migrations_table_sql() {
  return "create schema if not exists supabase_migrations;\n"
         "create table if not exists supabase_migrations.schema_migrations\n"
         "  (version text not null primary key, statements text[], name text);";
}

// A single row without a string "version" fails the whole answer; the set removes duplicates and
// keeps versions sorted.
Result<std::set<std::string>> applied_migrations(StepSql& sql) {
  auto rows = sql.run(kAppliedVersionsSql);
  if (!rows) return fail(rows.error());
  std::set<std::string> versions;
  for (const Json& row : *rows) {
    const auto version = row.find("version");
    if (version == row.end() || !version->is_string()) return fail(ErrorCode::SupabaseRefused);
    versions.insert(version->get<std::string>());
  }
  return versions;
}

Result<bool> migrations_applied(StepSql& sql, const LoadedBundle& bundle) {
  auto applied = applied_migrations(sql);
  if (!applied) {
    // This compares the error code text, so only a refusal such as a missing table gives false;
    // other failures, such as an unreachable server, pass through.
    if (applied.error().code() == "SUPABASE_REFUSED") return false;
    return fail(applied.error());
  }
  for (const auto& migration : bundle.manifest.migrations) {
    if (!applied->contains(migration.version)) return false;
  }
  return true;
}

std::shared_ptr<Step> migrations_step() { return std::make_shared<MigrationsStep>(); }
std::shared_ptr<Step> deploy_functions_step() { return std::make_shared<DeployFunctionsStep>(); }

}  // namespace corvane::provision
