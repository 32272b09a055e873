/*
 * Reports the host name and posts desktop notifications over the session bus. Each notification
 * opens the bus, makes one blocking call and drops the connection.
 */
#include "platform/linux/system_linux.h"

#include <gio/gio.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace corvane::platform::linux_impl {
namespace {

constexpr int kNotifyTimeoutMs = 5000;

struct ObjectUnref {
  void operator()(gpointer object) const { if (object) g_object_unref(object); }
};

}  // namespace

SystemFacts LinuxSystem::facts() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  SystemFacts facts;
  // The buffer is zeroed and its last byte held back, so the name stays terminated even if
  // gethostname cuts it short; on failure host_name keeps its default.
  if (::gethostname(name.data(), name.size() - 1) == 0) facts.host_name = name.data();
  return facts;
}

bool LinuxSystem::notify(const std::string& title, const std::string& body) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", "Corvane", 0u, "", title.c_str(), body.c_str(),
                    g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  // A missing service, a reply not shaped "(u)" or a wait longer than 5 s all end up here as
  // false.
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace corvane::platform::linux_impl
