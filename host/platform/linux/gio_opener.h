// Opening addresses and files with the default application, and revealing a
// file in the file manager (its D-Bus interface, else the containing folder).
#pragma once

#include "platform/platform.h"

namespace corvane::platform::linux_impl {

class GioOpener final : public platform::Opener {
 public:
  bool open_uri(const std::string& uri) override;
  bool open_path(const std::string& path) override;
  bool reveal_path(const std::string& path) override;
};

}  // namespace corvane::platform::linux_impl
