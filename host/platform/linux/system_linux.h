// System facts and desktop notifications on Linux.
#pragma once

#include "platform/platform.h"

namespace corvane::platform::linux_impl {

class LinuxSystem final : public System {
 public:
  // The product-version query does not exist here (nullopt); the host name
  // comes from gethostname.
  SystemFacts facts() override;
  // Through the freedesktop Notifications service on the session bus; false
  // when there is no bus or no notification service.
  bool notify(const std::string& title, const std::string& body) override;
};

}  // namespace corvane::platform::linux_impl
