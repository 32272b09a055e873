/*
 * Converts the set-up record between its struct form, its saved JSON text and its public view, and
 * reads and writes it as a sealed file through storage. Parsing goes through a Reader that treats
 * missing and null members alike and rejects wrong types. It then runs valid(), so a parsed record
 * meets the same invariants that save enforces. Secrets travel in SecureString and self-wiping
 * JSON, and plaintext buffers are wiped after use. ensure_setup_secret builds on save, so the
 * in-memory record changes only once the file has.
 */
#include "provision/setup_state.h"

#include <algorithm>
#include <array>

#include "common/encoding.h"
#include "provision/secret_json.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;
using storage::OpenStatus;
using storage::SealedKind;

// Indexed by the ProvisionStep value, so this order must follow the enum: index 2 is
// "create_project" for CreateProject = 2.
constexpr std::array<std::string_view, kStepCount> kStepNames = {
    "supabase_access", "organization", "create_project", "wait_project", "api_keys",
    "migrations",      "auth_config",  "server_config",  "deploy_functions", "health_check",
    "connect",         "check_functions", "check_auth"};

// Equal when both are empty or both hold the same text; one empty and one set differ.
bool same(const std::optional<SecureString>& a, const std::optional<SecureString>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->view() == b->view();
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json secret_or_null(const std::optional<SecureString>& value) { return value ? Json(value->str()) : Json(nullptr); }
Json int_or_null(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// A missing provider is written as null.
Json provider_json(const std::optional<Provider>& provider) {
  if (!provider) return nullptr;
  return *provider == Provider::SupabaseCloud ? "supabase_cloud" : "self_hosted";
}

Json steps_json(const std::vector<ProvisionStep>& steps) {
  Json list = Json::array();
  for (const auto step : steps) list.push_back(std::string(step_name(step)));
  return list;
}

// Reading a saved record. A reader answers false when the member has the wrong
// type; a missing member counts as null.
class Reader {
 public:
  explicit Reader(const Json& object) : object_(object) {}

  // A JSON null is treated exactly like an absent key, so the readers leave their output untouched
  // in both cases.
  const Json* member(const char* key) const {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  bool text(const char* key, std::optional<std::string>& out) const {
    const Json* m = member(key);
    // With nothing to read, out keeps its value and the read still counts as success.
    if (m == nullptr) return true;
    if (!m->is_string()) return false;
    out = m->get<std::string>();
    return true;
  }
  bool secret(const char* key, std::optional<SecureString>& out) const {
    const Json* m = member(key);
    if (m == nullptr) return true;
    if (!m->is_string()) return false;
    out = SecureString(m->get_ref<const std::string&>());
    return true;
  }
  bool integer(const char* key, std::optional<std::int64_t>& out) const {
    const Json* m = member(key);
    if (m == nullptr) return true;
    // Unsigned values above INT64_MAX, such as 9223372036854775808, are refused rather than
    // wrapped.
    if (m->is_number_unsigned()) {
      if (m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
      out = static_cast<std::int64_t>(m->get<std::uint64_t>());
      return true;
    }
    // Floats, booleans and strings fail here, so 1.0 is not accepted as an integer.
    if (!m->is_number_integer()) return false;
    out = m->get<std::int64_t>();
    return true;
  }

 private:
  const Json& object_;
};

std::optional<SupabaseAccess> parse_access(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const Reader r(object);
  SupabaseAccess access;
  const Json* kind = r.member("kind");
  // kind must be one of the two known strings; anything else makes the whole access invalid.
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  if (*kind == "oauth") {
    access.kind = AccessKind::OAuth;
  } else if (*kind == "personal_token") {
    access.kind = AccessKind::PersonalToken;
  } else {
    return std::nullopt;
  }
  std::optional<SecureString> token;
  // accessToken must be present and non-null, while refreshToken and expiresAt may be null.
  if (!r.secret("accessToken", token) || !token) return std::nullopt;
  access.access_token = std::move(*token);
  if (!r.secret("refreshToken", access.refresh_token)) return std::nullopt;
  if (!r.integer("expiresAt", access.expires_at)) return std::nullopt;
  return access;
}

std::optional<SetupState> parse_object(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const Reader r(doc);
  SetupState s;
  std::optional<std::int64_t> v, wizard_step;
  // v and wizardStep are required; their ranges are checked by valid() at the end.
  if (!r.integer("v", v) || !v || !r.integer("wizardStep", wizard_step) || !wizard_step) return std::nullopt;
  s.v = *v;
  s.wizard_step = *wizard_step;
  if (const Json* p = r.member("provider")) {
    // A provider value other than the two known strings, including a non-string, rejects the
    // record.
    if (*p == "supabase_cloud") {
      s.provider = Provider::SupabaseCloud;
    } else if (*p == "self_hosted") {
      s.provider = Provider::SelfHosted;
    } else {
      return std::nullopt;
    }
  }
  if (const Json* a = r.member("supabaseAccess")) {
    // A present but malformed access rejects the whole record instead of dropping just the access.
    s.supabase_access = parse_access(*a);
    if (!s.supabase_access) return std::nullopt;
  }
  // Each reader cuts the chain short at the first wrong type; absent fields simply stay nullopt.
  const bool fields_ok = r.text("organizationSlug", s.organization_slug) && r.text("projectName", s.project_name) &&
                         r.integer("createRequestedAt", s.create_requested_at) &&
                         r.text("projectRef", s.project_ref) && r.text("region", s.region) &&
                         r.secret("dbPassword", s.db_password) && r.text("serverUrl", s.server_url) &&
                         r.secret("serviceKey", s.service_key) && r.text("backendUrl", s.backend_url) &&
                         r.text("publishableKey", s.publishable_key) && r.secret("setupSecret", s.setup_secret) &&
                         r.text("adminUsername", s.admin_username);
  if (!fields_ok) return std::nullopt;
  if (const Json* steps = r.member("completedSteps")) {
    if (!steps->is_array()) return std::nullopt;
    for (const auto& item : *steps) {
      if (!item.is_string()) return std::nullopt;
      const auto step = step_from_name(item.get_ref<const std::string&>());
      if (!step) return std::nullopt;
      // add_step drops repeats, so ["organization","organization"] reads back as one step.
      s.add_step(*step);
    }
  }
  if (!s.valid()) return std::nullopt;
  return s;
}

}  // namespace

// step must be a declared enumerator, because its value is used directly as an index.
std::string_view step_name(ProvisionStep step) { return kStepNames[static_cast<std::size_t>(step)]; }

std::optional<ProvisionStep> step_from_name(std::string_view name) {
  // A linear search over the thirteen names; the matching index becomes the enum value.
  for (std::size_t i = 0; i < kStepNames.size(); ++i) {
    if (kStepNames[i] == name) return static_cast<ProvisionStep>(i);
  }
  return std::nullopt;
}

bool operator==(const SupabaseAccess& a, const SupabaseAccess& b) {
  // Tokens compare by their text views, so two separately allocated SecureStrings with the same
  // bytes are equal.
  return a.kind == b.kind && a.access_token.view() == b.access_token.view() &&
         same(a.refresh_token, b.refresh_token) && a.expires_at == b.expires_at;
}

bool SetupState::has_step(ProvisionStep step) const {
  return std::find(completed_steps.begin(), completed_steps.end(), step) != completed_steps.end();
}

void SetupState::add_step(ProvisionStep step) {
  // Keeps completed_steps free of duplicates and in first-completion order.
  if (!has_step(step)) completed_steps.push_back(step);
}

// std::erase removes every copy, though add_step never creates more than one.
void SetupState::remove_step(ProvisionStep step) { std::erase(completed_steps, step); }

bool SetupState::valid() const {
  // Both parsing and saving call this, so a record with wizard_step 6 can neither be loaded nor
  // written.
  return v == 1 && wizard_step >= kFirstWizardStep && wizard_step <= kLastWizardStep;
}

bool operator==(const SetupState& a, const SetupState& b) {
  // completed_steps compares in order, so the same steps finished in a different order make two
  // records unequal.
  return a.v == b.v && a.wizard_step == b.wizard_step && a.provider == b.provider &&
         a.supabase_access == b.supabase_access && a.organization_slug == b.organization_slug &&
         a.project_name == b.project_name && a.create_requested_at == b.create_requested_at &&
         a.project_ref == b.project_ref && a.region == b.region && same(a.db_password, b.db_password) &&
         a.server_url == b.server_url && same(a.service_key, b.service_key) && a.backend_url == b.backend_url &&
         a.publishable_key == b.publishable_key && same(a.setup_secret, b.setup_secret) &&
         a.completed_steps == b.completed_steps && a.admin_username == b.admin_username;
}

SecureString serialize_setup_state(const SetupState& s) {
  // Without an access the key is still written, holding null.
  Json access = nullptr;
  if (s.supabase_access) {
    const auto& a = *s.supabase_access;
    access = Json::object();
    access["kind"] = a.kind == AccessKind::OAuth ? "oauth" : "personal_token";
    access["accessToken"] = a.access_token.str();
    // Absent OAuth fields are written as null, never left out.
    access["refreshToken"] = secret_or_null(a.refresh_token);
    access["expiresAt"] = int_or_null(a.expires_at);
  }
  // The document is held in a WipedJson, the bridge's wiping wrapper, because it carries secret
  // strings.
  WipedJson doc(Json::object());
  Json& d = *doc;
  d["v"] = s.v;
  d["wizardStep"] = s.wizard_step;
  d["provider"] = provider_json(s.provider);
  d["supabaseAccess"] = std::move(access);
  d["organizationSlug"] = text_or_null(s.organization_slug);
  d["projectName"] = text_or_null(s.project_name);
  d["createRequestedAt"] = int_or_null(s.create_requested_at);
  d["projectRef"] = text_or_null(s.project_ref);
  d["region"] = text_or_null(s.region);
  d["dbPassword"] = secret_or_null(s.db_password);
  d["serverUrl"] = text_or_null(s.server_url);
  d["serviceKey"] = secret_or_null(s.service_key);
  d["backendUrl"] = text_or_null(s.backend_url);
  d["publishableKey"] = text_or_null(s.publishable_key);
  d["setupSecret"] = secret_or_null(s.setup_secret);
  d["completedSteps"] = steps_json(s.completed_steps);
  d["adminUsername"] = text_or_null(s.admin_username);
  // dump_secret renders the text straight into a SecureString.
  return dump_secret(d);
}

std::optional<SetupState> parse_setup_state(std::string_view text) {
  // Malformed text comes back as a discarded value, which is checked here and answered with
  // nullopt.
  WipedJson doc(bridge::parse_wiped(text));
  if (doc->is_discarded()) return std::nullopt;
  return parse_object(*doc);
}

bridge::Json public_view(const SetupState& s) {
  // The view is built field by field rather than filtered, so a new secret field stays hidden
  // unless it is added here.
  Json view = Json::object();
  view["v"] = s.v;
  view["wizardStep"] = s.wizard_step;
  view["provider"] = provider_json(s.provider);
  view["organizationSlug"] = text_or_null(s.organization_slug);
  view["projectName"] = text_or_null(s.project_name);
  view["createRequestedAt"] = int_or_null(s.create_requested_at);
  view["projectRef"] = text_or_null(s.project_ref);
  view["region"] = text_or_null(s.region);
  view["serverUrl"] = text_or_null(s.server_url);
  view["backendUrl"] = text_or_null(s.backend_url);
  view["publishableKey"] = text_or_null(s.publishable_key);
  view["completedSteps"] = steps_json(s.completed_steps);
  view["adminUsername"] = text_or_null(s.admin_username);
  return view;
}

bool is_valid_setup_secret(std::string_view text) {
  // 32 bytes are 256 bits, which unpadded base64url spreads over ceil(256/6) = 43 characters.
  if (text.size() != 43) return false;
  const auto decoded = base64url_decode(text);
  return decoded && decoded->size() == 32;
}

Result<SecureString> new_setup_secret() {
  SecureBytes raw(32);
  if (!secure_random(raw)) return fail(ErrorCode::Internal);
  std::string text = base64url_encode(raw);
  SecureString secret(text);
  // The plain std::string copy is wiped once the SecureString holds the text.
  wipe_string(text);
  return secret;
}

Result<std::filesystem::path> setup_state_path(storage::Storage& storage) {
  auto path = storage.sealed_path(SealedKind::SetupState);
  // No sealed path (no data directory) maps to IO.
  if (!path) return fail(ErrorCode::Io);
  return *path;
}

Result<std::optional<SetupState>> load_setup_state(storage::Storage& storage, const std::filesystem::path& path) {
  auto opened = storage.read_and_open(path, SealedKind::SetupState);
  // Only a failed read is an error; every other outcome is handled below.
  if (!opened) return fail(ErrorCode::Io);
  // Any status other than Opened, such as a missing or undecryptable file, answers an empty
  // optional, not an error.
  if (opened->status != OpenStatus::Opened) return std::optional<SetupState>();
  const std::string_view text(reinterpret_cast<const char*>(opened->plaintext.data()), opened->plaintext.size());
  auto state = parse_setup_state(text);
  // The decrypted bytes are wiped after parsing, whether or not the parse succeeded.
  secure_wipe(opened->plaintext.data(), opened->plaintext.size());
  return state;
}

Result<void> save_setup_state(storage::Storage& storage, const std::filesystem::path& path,
                              const SetupState& state) {
  // Validating before serializing means a bad record never reaches the disk.
  if (!state.valid()) return fail(ErrorCode::Internal);
  SecureBytes plaintext;
  try {
    const SecureString text = serialize_setup_state(state);
    plaintext = to_secure_bytes(text.view());
  } catch (const std::exception&) {
    return fail(ErrorCode::Internal);  // a text that is not valid UTF-8 cannot be encoded
  }
  // A false from seal_and_write is reported as IO.
  if (!storage.seal_and_write(path, plaintext, SealedKind::SetupState)) return fail(ErrorCode::Io);
  return {};
}

Result<SecureString> ensure_setup_secret(storage::Storage& storage, const std::filesystem::path& path,
                                         SetupState& state) {
  // An existing secret is reused only if it still has the valid shape; a malformed one is
  // replaced.
  if (state.setup_secret && is_valid_setup_secret(state.setup_secret->view())) return *state.setup_secret;
  auto secret = new_setup_secret();
  if (!secret) return fail(secret.error());
  // The change goes into a copy first, so state stays untouched if the save fails.
  SetupState changed = state;
  changed.setup_secret = *secret;
  if (auto saved = save_setup_state(storage, path, changed); !saved) return fail(saved.error());
  // Only after a successful save does the caller's record take the new secret.
  state = std::move(changed);
  return secret;
}

bool is_valid_admin_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Index 0 must be a lowercase letter or digit; later characters may also be '.', '-' or '_',
    // so "a.b" passes while ".ab" and "Ab1" fail.
    if (!alnum && (i == 0 || (c != '.' && c != '-' && c != '_'))) return false;
  }
  return true;
}

}  // namespace corvane::provision
