/*
 * Implements the Supabase Cloud steps of a provisioning run: getting access, choosing the
 * organisation, creating the project, waiting for it to become healthy and ensuring its API keys.
 * Each Step answers verify, whether its work is already in place, and execute, which does the
 * work. Both use the set-up record and the Management API reached through StepContext. Project
 * creation saves its request fields before sending, so a run after a lost answer finds the project
 * by name instead of creating a second one. add_cloud_steps registers the five steps in a
 * StepTable.
 */
#include "provision/steps/cloud_steps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "common/encoding.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// 62 letters and digits; each accepted byte indexes into it modulo 62.
constexpr std::string_view kPasswordAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bytes 0..247 cover the 62 characters exactly four times, so accepting only those bytes makes
// every character equally likely.
constexpr std::uint8_t kLargestUnbiasedByte = 247;  // 248 = 4 * 62

const NewCloudProject* new_project(StepContext& context) {
  const ProvisionTarget* target = context.target();
  // Null when there is no target or the target is not a new cloud project.
  return target == nullptr ? nullptr : std::get_if<NewCloudProject>(&target->kind);
}

bool cloud(StepContext& context) { return context.setup().provider == Provider::SupabaseCloud; }

Result<std::string> project_path(StepContext& context) {
  const auto& ref = context.setup().project_ref;
  // The ref is checked again before it becomes part of a request path.
  if (!cloud(context) || !ref || !is_project_ref(*ref)) return fail(ErrorCode::Internal);
  return "/v1/projects/" + *ref;
}

std::size_t code_points(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", which takes two
  // bytes, counts as one.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Casting to unsigned char keeps tolower defined for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// GET the project; its status, or an error by the status rules.
Result<std::string> project_status(StepContext& context, const std::string& path) {
  auto answer = context.api().call("GET", path);
  if (!answer) return fail(answer.error());
  if (auto ok = check_status(*answer); !ok) return fail(ok.error());
  const Json* status = answer->member("status");
  // A success answer without a string status is treated as a refusal.
  if (status == nullptr || !status->is_string()) return fail(ErrorCode::SupabaseRefused);
  return status->get<std::string>();
}

class SupabaseAccessStep final : public Step {
 public:
  Result<bool> verify(StepContext& context) override {
    // Listing organisations serves as a cheap probe that the current access works; failures come
    // back as the status rules map them.
    auto answer = context.api().call("GET", "/v1/organizations");
    if (!answer) return fail(answer.error());
    if (auto ok = check_status(*answer); !ok) return fail(ok.error());
    return true;
  }
  // An access comes only from a sign-in in the interface.
  Result<void> execute(StepContext&) override { return fail(ErrorCode::SupabaseAccessNeeded); }
};

class OrganizationStep final : public Step {
 public:
  Result<bool> verify(StepContext& context) override {
    const SetupState& setup = context.setup();
    // No slug chosen yet means the step still has to run.
    if (!setup.organization_slug) return false;
    // Once the project exists its organisation is fixed; before that a target
    // naming another organisation (after a refused creation, say) is followed.
    if (setup.project_ref) return true;
    const NewCloudProject* target = new_project(context);
    // Without a new-project target, the saved slug is accepted as it is.
    return target == nullptr || target->organization_slug == *setup.organization_slug;
  }

  Result<void> execute(StepContext& context) override {
    const NewCloudProject* target = new_project(context);
    if (target == nullptr || !cloud(context)) return fail(ErrorCode::Internal);
    auto organizations = context.api().organizations();
    if (!organizations) return fail(organizations.error());
    const bool listed = std::ranges::any_of(
        *organizations, [&](const Organization& o) { return o.slug == target->organization_slug; });
    // A slug the account cannot see is refused before it is stored.
    if (!listed) return fail(ErrorCode::SupabaseRefused);
    context.setup().organization_slug = target->organization_slug;
    return {};
  }
};

class CreateProjectStep final : public Step {
 public:
  explicit CreateProjectStep(RandomSource random) : random_(std::move(random)) {}

  // A project counts as created once a ref is recorded, whether it was found or answered.
  Result<bool> verify(StepContext& context) override { return context.setup().project_ref.has_value(); }

  Result<void> execute(StepContext& context) override {
    SetupState& setup = context.setup();
    if (setup.project_ref) return {};
    const NewCloudProject* target = new_project(context);
    if (target == nullptr || !cloud(context)) return fail(ErrorCode::Internal);
    // Length is measured in code points, not bytes, against kMaxProjectNameChars.
    if (target->project_name.empty() || code_points(target->project_name) > kMaxProjectNameChars) {
      return fail(ErrorCode::InvalidCode);
    }
    if (!setup.organization_slug) return fail(ErrorCode::Internal);
    // Getting a token first fails the step before any request is built.
    if (auto token = context.token(); !token) return fail(token.error());
    ManagementApi api = context.api();

    // An earlier request may have created the project without its answer arriving.
    if (setup.create_requested_at && setup.project_name) {
      // Both request fields being present means an earlier POST was sent; a project in that
      // organisation with that name is taken as its result instead of creating another.
      auto projects = api.projects();
      if (!projects) return fail(projects.error());
      for (const Project& project : *projects) {
        if (project.organization == setup.organization_slug && project.name == *setup.project_name) {
          return adopt(setup, project.ref);
        }
      }
    }

    // Kept so that a refused request can restore the record exactly.
    const auto earlier_name = setup.project_name;
    const auto earlier_requested_at = setup.create_requested_at;
    const auto earlier_password = setup.db_password;
    // An empty random source falls back to secure_random.
    auto password = draw_database_password(random_ ? random_ : RandomSource(secure_random));
    if (!password) return fail(password.error());
    setup.project_name = target->project_name;
    setup.create_requested_at = context.state().now();
    setup.db_password = *password;
    // The request fields are saved before the POST, so a crash or a lost answer still leaves the
    // lookup above something to find.
    if (auto saved = context.save(); !saved) return saved;

    Json body = Json::object();
    body["name"] = *setup.project_name;
    body["organization_slug"] = *setup.organization_slug;
    body["db_pass"] = password->str();
    body["region"] = std::string(kProjectRegion);
    auto answer = api.call("POST", "/v1/projects", std::move(body));
    // A lost answer keeps the request fields, so the next run looks first.
    if (!answer) return fail(answer.error());

    // On a 4xx answer the earlier fields are restored and saved, so the next run does not go
    // looking for this request's project.
    if (answer->status >= 400 && answer->status <= 499) {
      setup.project_name = earlier_name;
      setup.create_requested_at = earlier_requested_at;
      setup.db_password = earlier_password;
      if (auto saved = context.save(); !saved) return saved;
      // The text is matched case-insensitively through lower(); any other 4xx falls through to
      // check_status.
      if (lower(answer->body).find("free projects") != std::string::npos) return fail(ErrorCode::SupabaseFreeLimit);
    }
    if (auto ok = check_status(*answer); !ok) return fail(ok.error());
    const Json* ref = answer->member("ref");
    // The answered ref must pass is_project_ref before it is stored.
    if (ref == nullptr || !ref->is_string() || !is_project_ref(ref->get_ref<const std::string&>())) {
      return fail(ErrorCode::SupabaseRefused);
    }
    return adopt(setup, ref->get<std::string>());
  }

 private:
  static Result<void> adopt(SetupState& setup, std::string ref) {
    setup.project_ref = std::move(ref);
    setup.region = std::string(kProjectRegion);
    // The region is recorded as the one requested, and the password leaves the record with the
    // confirmation.
    setup.db_password.reset();
    return {};
  }

  RandomSource random_;
};

class WaitProjectStep final : public Step {
 public:
  Result<bool> verify(StepContext& context) override {
    auto path = project_path(context);
    if (!path) return fail(path.error());
    auto status = project_status(context, *path);
    if (!status) return fail(status.error());
    // Any other status, including a passing one, reports the step as not done.
    return *status == "ACTIVE_HEALTHY";
  }

  Result<void> execute(StepContext& context) override {
    auto path = project_path(context);
    if (!path) return fail(path.error());
    const RunTiming& timing = context.timing();
    const auto started = timing.now();
    for (;;) {
      auto status = project_status(context, *path);
      if (!status) return fail(status.error());
      if (*status == "ACTIVE_HEALTHY") return {};
      // These two statuses are final, so waiting longer would not help.
      if (*status == "INIT_FAILED" || *status == "REMOVED") return fail(ErrorCode::SupabaseRefused);
      // Gives up before a pause that would overshoot the limit: with a limit of 300, an interval
      // of 10 and 291 elapsed, 301 > 300 ends the wait.
      if (timing.now() - started + timing.poll_interval > timing.wait_limit) return fail(ErrorCode::ProjectNotReady);
      timing.pause(timing.poll_interval);
    }
  }
};

// A publishable key and a secret key, each named "default", must both exist.
constexpr std::array<std::string_view, 2> kKeyTypes{"publishable", "secret"};

bool has_default_key(const Json& keys, std::string_view type) {
  return std::ranges::any_of(keys, [&](const Json& key) {
    // Entries lacking a string type or a string name never match.
    if (!key.is_object()) return false;
    const auto t = key.find("type");
    const auto n = key.find("name");
    return t != key.end() && n != key.end() && t->is_string() && n->is_string() &&
           t->get_ref<const std::string&>() == type && n->get_ref<const std::string&>() == "default";
  });
}

class ApiKeysStep final : public Step {
 public:
  Result<bool> verify(StepContext& context) override {
    auto path = project_path(context);
    if (!path) return fail(path.error());
    ManagementApi api = context.api();
    auto keys = key_list(api, *path);
    if (!keys) return fail(keys.error());
    // True only when each of the two types has its default key.
    return std::ranges::all_of(kKeyTypes, [&](std::string_view type) { return has_default_key(*keys, type); });
  }

  Result<void> execute(StepContext& context) override {
    auto path = project_path(context);
    if (!path) return fail(path.error());
    ManagementApi api = context.api();
    auto keys = key_list(api, *path);
    if (!keys) return fail(keys.error());
    // Only missing types are created, so a rerun after a partial failure skips keys already made;
    // the first failed POST ends the step.
    for (const auto type : kKeyTypes) {
      if (has_default_key(*keys, type)) continue;
      Json body = Json::object();
      body["type"] = std::string(type);
      body["name"] = "default";
      auto answer = api.call("POST", *path + "/api-keys", std::move(body));
      if (!answer) return fail(answer.error());
      if (auto ok = check_status(*answer); !ok) return fail(ok.error());
    }
    return {};
  }

 private:
  // The key list holds the keys themselves; only their types and names are kept.
  static Result<Json> key_list(ManagementApi& api, const std::string& path) {
    auto answer = api.call("GET", path + "/api-keys");
    if (!answer) return fail(answer.error());
    if (auto ok = check_status(*answer); !ok) return fail(ok.error());
    // A success answer that is not an array is a refusal.
    if (!answer->json.is_array()) return fail(ErrorCode::SupabaseRefused);
    Json kept = Json::array();
    for (const Json& key : answer->json) {
      // Non-object entries are dropped; type and name are copied as found, even if they are not
      // strings.
      if (!key.is_object()) continue;
      Json entry = Json::object();
      if (const auto t = key.find("type"); t != key.end()) entry["type"] = *t;
      if (const auto n = key.find("name"); n != key.end()) entry["name"] = *n;
      kept.push_back(std::move(entry));
    }
    return kept;
  }
};

}  // namespace

Result<SecureString> draw_database_password(const RandomSource& random) {
  std::string password;
  password.reserve(kDatabasePasswordChars);
  std::array<std::uint8_t, 64> bytes{};
  // Draws 64 bytes per round until enough are accepted, since rejected bytes (248..255) leave
  // gaps.
  while (password.size() < kDatabasePasswordChars) {
    if (!random(bytes)) {
      // On a failed draw the whole buffer capacity is wiped, including characters already chosen.
      secure_wipe(password.data(), password.capacity());
      return fail(ErrorCode::Internal);
    }
    for (const std::uint8_t byte : bytes) {
      if (byte > kLargestUnbiasedByte) continue;
      // For example, byte 70 gives index 70 % 62 = 8, the letter 'I'; byte 250 is skipped.
      password.push_back(kPasswordAlphabet[byte % kPasswordAlphabet.size()]);
      // Stops mid-round once the length is reached, leaving the rest of the bytes unused.
      if (password.size() == kDatabasePasswordChars) break;
    }
  }
  secure_wipe(bytes.data(), bytes.size());
  SecureString out(password);
  // The plain copy is wiped after the SecureString takes the text.
  secure_wipe(password.data(), password.capacity());
  return out;
}

// Each factory returns a fresh step object.
std::shared_ptr<Step> supabase_access_step() { return std::make_shared<SupabaseAccessStep>(); }
std::shared_ptr<Step> organization_step() { return std::make_shared<OrganizationStep>(); }
std::shared_ptr<Step> create_project_step(RandomSource random) {
  return std::make_shared<CreateProjectStep>(std::move(random));
}
std::shared_ptr<Step> wait_project_step() { return std::make_shared<WaitProjectStep>(); }
std::shared_ptr<Step> api_keys_step() { return std::make_shared<ApiKeysStep>(); }

void add_cloud_steps(StepTable& steps) {
  // Registers the cloud steps under their ProvisionStep slots, replacing any step already there.
  steps[ProvisionStep::SupabaseAccess] = supabase_access_step();
  steps[ProvisionStep::Organization] = organization_step();
  steps[ProvisionStep::CreateProject] = create_project_step();
  steps[ProvisionStep::WaitProject] = wait_project_step();
  steps[ProvisionStep::ApiKeys] = api_keys_step();
}

}  // namespace corvane::provision
