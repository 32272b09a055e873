// The steps that configure a company server and prove it works: the auth
// settings of a cloud project, the server's own configuration keyed to this
// installation's setup secret (or only its version, in an update), the health
// check that hands out the publishable key, and the checks of a self-hosted
// server (connection, functions, auth settings).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"
#include "provision/steps/run.h"
#include "provision/steps/step_support.h"

namespace corvane::provision {

inline constexpr int kAuthConfigAttempts = 2;
inline constexpr int kAuthConfigChecks = 4;

// The fourteen auth settings a company server's project must carry.
const bridge::Json& desired_auth_settings();
// Every desired key present with a value of the same kind and equal value (an
// integer must be an integer, not 600.0). Other keys are ignored.
bool auth_settings_match(const bridge::Json& config);

// Fills a buffer with random bytes; false on failure.
using SecretSource = std::function<bool(std::span<std::uint8_t>)>;

// The seven arguments of private.configure_server, checked; INVALID_CODE when
// one breaks its rule (nothing is sent then).
struct ServerConfiguration {
  std::string public_backend_url;
  std::string functions_url;
  std::string broker_base;
  std::string setup_secret_sha256;
  SecureString internal_secret;
  std::string client_slug;
  std::string server_version;
};
Result<void> check_server_configuration(const ServerConfiguration& configuration, std::string_view gateway_url);
// "select private.configure_server('…', …);" with every value as an SQL literal.
SecureString configure_server_sql(const ServerConfiguration& configuration);

std::shared_ptr<Step> auth_config_step();
// secrets: where the fresh internal secret comes from (the secure random
// source when empty).
std::shared_ptr<Step> server_config_step(SecretSource secrets = {});
// server_config of a server update: only the server version is written.
std::shared_ptr<Step> set_server_version_step();
std::shared_ptr<Step> health_check_step();
std::shared_ptr<Step> connect_step();
std::shared_ptr<Step> check_functions_step();
std::shared_ptr<Step> check_auth_step();

}  // namespace corvane::provision
