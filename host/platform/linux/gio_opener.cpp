/*
 * Hands URIs and local paths to the desktop's default handlers through GIO. To reveal a file it
 * asks the session bus's FileManager1 service to show it, and if that fails it opens the parent
 * folder instead. Both path methods turn the path into a file URI and then call open_uri.
 */
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>

namespace corvane::platform::linux_impl {

bool GioOpener::open_uri(const std::string& uri) {
  GError* error = nullptr;
  // Only the boolean is kept; the error is freed unread, so callers learn whether it worked but
  // never why.
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

bool GioOpener::open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  const bool ok = open_uri(uri);
  g_free(uri);
  g_object_unref(file);
  return ok;
}

bool GioOpener::reveal_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  bool ok = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const char* uris[] = {uri, nullptr};
    // ShowItems takes the array of URIs and an empty startup string; the call blocks for at most
    // 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      ok = true;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  if (!ok) {
    // No file manager service: open the folder that holds the file.
    GFile* parent = g_file_get_parent(file);
    // A path with no parent, such as "/", leaves ok false.
    if (parent) {
      char* folder = g_file_get_uri(parent);
      ok = open_uri(folder);
      g_free(folder);
      g_object_unref(parent);
    }
  }
  g_free(uri);
  g_object_unref(file);
  return ok;
}

}  // namespace corvane::platform::linux_impl
