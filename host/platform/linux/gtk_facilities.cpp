/*
 * Implements the window-bound desktop pieces over GTK: native open and save choosers, the window
 * icon and title, and the theme check. Each chooser and the icon load run on the main loop through
 * run_on_main_and_wait, which blocks the caller until the job ends, so locals captured by
 * reference stay valid. set_title only queues its job and copies what it needs. The icon and title
 * calls do nothing until attach has stored a window; the panels pass whatever parent is stored,
 * null included.
 */
#include "platform/linux/gtk_facilities.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/linux/main_thread.h"

namespace corvane::platform::linux_impl {
namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Case-insensitive match of the extension.
      std::string pattern = "*.";
      // Each letter becomes a bracket pair holding both cases and every other character is copied
      // as it is: "png" gives "*.[pP][nN][gG]" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
      for (char c : ext) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Runs the dialog modally and yields a file name only on Accept. The dialog's reference is always
// dropped, so callers must not touch the dialog afterwards.
std::optional<std::string> run_chooser(GtkFileChooserNative* dialog) {
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace

std::optional<std::string> GtkPanels::open_file(const platform::OpenPanelRequest& request) {
  std::optional<std::string> chosen;
  run_on_main_and_wait([&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    // Local only, so the filename getter has a path to return rather than a remote URI.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    add_filters(GTK_FILE_CHOOSER(dialog), request.filters);
    chosen = run_chooser(dialog);
  });
  return chosen;
}

std::optional<std::string> GtkPanels::save_file(const platform::SavePanelRequest& request) {
  std::optional<std::string> chosen;
  run_on_main_and_wait([&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // An empty default folder keeps the chooser's own starting place.
    if (!request.default_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.default_folder.c_str());
    gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    add_filters(chooser, request.filters);
    chosen = run_chooser(dialog);
  });
  return chosen;
}

bool GtkMainWindow::set_icon_png(const std::vector<std::uint8_t>& png) {
  bool ok = false;
  // The atomic is read once, so the job below uses the same pointer the null check saw.
  GtkWindow* window = window_;
  if (window == nullptr) return false;
  run_on_main_and_wait([&] {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    // Both the write and the close must succeed, since close is where an incomplete image is
    // reported.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        gtk_window_set_icon(window, pixbuf);
        ok = true;
      }
    }
    g_object_unref(loader);
  });
  return ok;
}

void GtkMainWindow::set_title(const std::string& title) {
  GtkWindow* window = window_;
  if (window == nullptr) return;
  // The job is queued without waiting. It holds the window pointer and its own copy of the title
  // because it may run after this call returns.
  run_on_main([window, title] { gtk_window_set_title(window, title.c_str()); });
}

// Answers Unknown only when there are no GTK settings. Otherwise it answers Dark if the app
// prefers a dark theme, if the lowercased theme name ends in "-dark" or ":dark", or if GTK_THEME
// contains ":dark", and Light in every other case.
platform::Appearance current_appearance() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return platform::Appearance::Unknown;
  gboolean prefer_dark = FALSE;
  char* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer_dark;
  if (theme != nullptr) {
    std::string name = theme;
    // Lowercased so that "Adwaita-Dark" and "adwaita-dark" both count.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    dark = dark || name.ends_with("-dark") || name.ends_with(":dark");
    g_free(theme);
  }
  if (const char* env = std::getenv("GTK_THEME")) dark = dark || std::strstr(env, ":dark") != nullptr;
  return dark ? platform::Appearance::Dark : platform::Appearance::Light;
}

}  // namespace corvane::platform::linux_impl
