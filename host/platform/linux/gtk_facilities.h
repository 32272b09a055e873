// The Linux facilities that need the window: panels attached to it, the
// window icon and title, and the opener.
#pragma once

#include <gtk/gtk.h>

#include <atomic>

#include "platform/linux/gio_opener.h"
#include "platform/platform.h"

namespace corvane::platform::linux_impl {

class GtkPanels final : public platform::Panels {
 public:
  // The panels attach to the main window once it exists.
  void attach(GtkWindow* parent) { parent_ = parent; }
  std::optional<std::string> open_file(const platform::OpenPanelRequest& request) override;
  std::optional<std::string> save_file(const platform::SavePanelRequest& request) override;

 private:
  std::atomic<GtkWindow*> parent_{nullptr};
};

class GtkMainWindow final : public platform::Window {
 public:
  void attach(GtkWindow* window) { window_ = window; }
  // False until the window exists.
  bool set_icon_png(const std::vector<std::uint8_t>& png) override;
  void set_title(const std::string& title) override;

 private:
  std::atomic<GtkWindow*> window_{nullptr};
};

// Dark when the GTK settings prefer a dark theme or the theme is a dark one.
platform::Appearance current_appearance();

}  // namespace corvane::platform::linux_impl
