// Settings of the deployment: the fixed endpoints and identifiers that
// provisioning talks to. A release build carries them scrambled (revealed by
// Settings::deployment()); tests build their components with other values,
// such as the origins of loopback doubles. Nothing here is read from the
// environment.
#pragma once

#include <string>
#include <string_view>

namespace corvane::provision {

struct Settings {
  std::string management_api_base;   // https URL, paths are appended
  std::string oauth_client_id;       // 36 characters
  std::string authorize_endpoint;    // https URL, may carry a query
  std::string broker_base;           // https URL of the sign-in broker
  std::string broker_callback_path;  // the registered redirect_uri is base + this path
  std::string broker_exchange_path;
  std::string broker_revoke_path;
  std::string project_domain;        // cloud projects live at https://<ref>.<domain>
  std::string internal_gateway_url;  // plain-http origin of a self-hosted stack's own gateway

  // The values chosen when this build was configured.
  static Settings deployment();

  // The broker base without a trailing "/", followed by the path.
  std::string broker_endpoint(std::string_view path) const;
  std::string broker_callback_url() const { return broker_endpoint(broker_callback_path); }
  std::string broker_exchange_url() const { return broker_endpoint(broker_exchange_path); }
  std::string broker_revoke_url() const { return broker_endpoint(broker_revoke_path); }
  // "https://" + ref + "." + project domain; the caller checks the ref.
  std::string project_url(std::string_view ref) const;
};

// Whether every value has its form: https URLs for the API base, the authorize
// endpoint and the broker base, paths beginning with "/", a 36-character
// client id, a plain host name as project domain and a 16-character
// "http://host:port" gateway.
bool settings_well_formed(const Settings& settings);

}  // namespace corvane::provision
