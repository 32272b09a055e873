#include "provision/secret_json.h"

#include <vector>

namespace corvane::provision {

void wipe_json(bridge::Json& value) noexcept {
  std::vector<bridge::Json*> pending{&value};
  while (!pending.empty()) {
    bridge::Json* item = pending.back();
    pending.pop_back();
    if (item->is_string()) {
      auto& text = item->get_ref<std::string&>();
      wipe_string(text);
    } else if (item->is_object() || item->is_array()) {
      for (auto& child : *item) pending.push_back(&child);
    }
  }
  // Children have been wiped; the containers can go now.
  value = nullptr;
}

SecureString dump_secret(const bridge::Json& value) {
  std::string text = value.dump();
  SecureString secure(text);
  wipe_string(text);
  return secure;
}

}  // namespace corvane::provision
