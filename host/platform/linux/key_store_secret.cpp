/*
 * Stores binary secrets in the Secret Service through libsecret's synchronous API, keyed by
 * service and account attributes. Every call opens the shared service connection first and answers
 * Unavailable if that fails; later errors are sorted by means_unavailable. Searches return an
 * ItemList that owns each item reference. Its settled() picks one item the same way in every
 * process, so get reads and add keeps the same item when duplicates exist. add creates only inside
 * the default collection, making and unlocking that collection when needed, and deletes its own
 * item when it loses a race.
 */
#include "platform/linux/key_store_secret.h"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>
#include <vector>

namespace corvane::platform::linux_impl {
namespace {

// Generic items: matched by the two attributes, not by the schema name.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
};

// Owns one GError. out() clears any earlier error before handing out its slot, since GLib expects
// an empty error on entry, and the destructor frees whatever is left.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() { g_clear_error(&error); }
  GError** out() { g_clear_error(&error); return &error; }
};

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { if (object) g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { if (table) g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { if (value) secret_value_unref(value); }
};

// A list of items from a search, each holding a reference.
class ItemList {
 public:
  // Takes over the list and the item reference held by each entry; the destructor releases both.
  explicit ItemList(GList* list) : list_(list) {}
  ~ItemList() { g_list_free_full(list_, g_object_unref); }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  bool empty() const { return list_ == nullptr; }
  std::size_t size() const { return g_list_length(list_); }

  // The item that every process settles on: the oldest by creation time, then
  // the first created by the daemon (object paths end in a growing number, so
  // a shorter path is older, and equal lengths compare as text).
  SecretItem* settled() const {
    SecretItem* best = nullptr;
    for (GList* l = list_; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      // Only a strictly older item replaces best, so among items equal on every key the first one
      // in the list stays.
      if (best == nullptr || older(item, best)) best = item;
    }
    return best;
  }

 private:
  // Example: with equal creation times, ".../login/9" beats ".../login/10" because the shorter
  // path wins, even though "10" sorts first as text.
  static bool older(SecretItem* a, SecretItem* b) {
    const guint64 ca = secret_item_get_created(a);
    const guint64 cb = secret_item_get_created(b);
    if (ca != cb) return ca < cb;
    const std::string_view pa = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a));
    const std::string_view pb = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b));
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    return pa < pb;
  }

  GList* list_;
};

// Errors that mean the Secret Service is not there at all.
bool means_unavailable(const GError* error) {
  if (error == nullptr) return false;
  // D-Bus errors that mean there is no bus, no owner for the name or a failed activation count as
  // unavailable; any other D-Bus error is a plain failure.
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_FAILED:
        return true;
      default:
        return false;
    }
  }
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_NOT_FOUND ||
          error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

KeyStoreStatus failure(const GError* error) {
  return means_unavailable(error) ? KeyStoreStatus::Unavailable : KeyStoreStatus::Failed;
}

// The shared connection to the Secret Service with a session open, or null
// (with the reason in error) when there is none.
GObjectPtr<SecretService> connect(GErrorHolder& error) {
  return GObjectPtr<SecretService>(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
}

std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& service, const std::string& account) {
  return std::unique_ptr<GHashTable, HashTableUnref>(
      secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr));
}

ItemList search(SecretService* connection, GHashTable* attrs, SecretSearchFlags flags, GErrorHolder& error) {
  return ItemList(secret_service_search_sync(connection, &kSchema, attrs, flags, nullptr, error.out()));
}

// The default collection, made when the user has none yet, unlocked. Null
// when that fails or the user dismisses a prompt.
GObjectPtr<SecretCollection> default_collection(SecretService* connection, GErrorHolder& error) {
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  // A missing default alias comes back as null with no error, and only that case creates a
  // collection; a real error is passed on.
  if (!collection && error.error == nullptr) {
    collection.reset(secret_collection_create_sync(connection, "Login", SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_CREATE_NONE, nullptr, error.out()));
  }
  if (!collection) return nullptr;
  if (secret_collection_get_locked(collection.get())) {
    // Unlock takes a GList, so a one-element list is built on the stack. The call returns how many
    // objects it unlocked, so less than one means refused or failed.
    GList one = {collection.get(), nullptr, nullptr};
    if (secret_service_unlock_sync(connection, &one, nullptr, nullptr, error.out()) < 1) return nullptr;
  }
  return collection;
}

}  // namespace

KeyStoreAnswer SecretServiceKeyStore::get(const std::string& service, const std::string& account) {
  GErrorHolder error;
  auto connection = connect(error);
  // The connection error is not examined: any failure to connect answers Unavailable.
  if (!connection) return {KeyStoreStatus::Unavailable, {}};
  auto attrs = attributes(service, account);
  // ALL returns every matching item rather than only the first, UNLOCK asks the user to unlock
  // locked ones, and LOAD_SECRETS fetches the values so each item's secret can be read below.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
  ItemList items = search(connection.get(), attrs.get(), flags, error);
  if (error.error != nullptr) return {failure(error.error), {}};
  if (items.empty()) return {KeyStoreStatus::NotFound, {}};

  // A race can leave duplicates; reading the settled one means every process gets the same data.
  SecretItem* item = items.settled();
  // Still locked after the search asked to unlock: the user refused.
  if (secret_item_get_locked(item)) return {KeyStoreStatus::Failed, {}};
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) return {KeyStoreStatus::Failed, {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // A null pointer is accepted for an empty secret, which answers Found with no bytes.
  if (bytes == nullptr && length != 0) return {KeyStoreStatus::Failed, {}};
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
  return {KeyStoreStatus::Found, SecureBytes(first, first + length)};
}

KeyStoreStatus SecretServiceKeyStore::add(const std::string& service, const std::string& account,
                                          const SecureBytes& data) {
  GErrorHolder error;
  auto connection = connect(error);
  if (!connection) return KeyStoreStatus::Unavailable;
  auto attrs = attributes(service, account);
  {
    // Checks existence only, without unlocking or loading secrets; the list is freed when this
    // block ends.
    ItemList existing = search(connection.get(), attrs.get(), SECRET_SEARCH_ALL, error);
    if (error.error != nullptr) return failure(error.error);
    // An existing item is left as it is, never replaced.
    if (!existing.empty()) return KeyStoreStatus::AlreadyExists;
  }

  auto collection = default_collection(connection.get(), error);
  // A dismissed unlock prompt can leave no error, and failure(nullptr) then answers Failed.
  if (!collection) return failure(error.error);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                       "application/octet-stream"));
  // The service string also serves as the item's label.
  GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), &kSchema, attrs.get(), service.c_str(),
                                                         value.get(), SECRET_ITEM_CREATE_NONE, nullptr,
                                                         error.out()));
  if (!created) return failure(error.error);

  // Settle a race with another process that added its own item meanwhile.
  ItemList all = search(connection.get(), attrs.get(), SECRET_SEARCH_ALL, error);
  // If the recheck fails or finds a single item, this process's new item stands and the answer is
  // Found.
  if (error.error != nullptr || all.size() < 2) return KeyStoreStatus::Found;
  SecretItem* kept = all.settled();
  const std::string_view kept_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(kept));
  // Example: A and B create items in the same second and the daemon gives them paths .../7 and
  // .../8. Both see two items and settle on .../7, so A answers Found while B deletes .../8 and
  // answers AlreadyExists.
  if (kept_path == g_dbus_proxy_get_object_path(G_DBUS_PROXY(created.get()))) return KeyStoreStatus::Found;
  secret_item_delete_sync(created.get(), nullptr, error.out());
  return KeyStoreStatus::AlreadyExists;
}

}  // namespace corvane::platform::linux_impl
