#include "connection/code_file.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/posix_file.h"
#include "common/utf8.h"

namespace corvane::connection {
namespace {

using bridge::ErrorCode;
using bridge::fail;

using Descriptor = UniqueFd;

struct AclFree {
  void operator()(acl_t acl) const { acl_free(acl); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

bool owned_by_root_and_not_shared(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Entries beyond the owner, owning group and others (named users and groups,
// and the mask that comes with them).
bool has_extended_entries(acl_t acl) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return true;
    if (tag != ACL_USER_OBJ && tag != ACL_GROUP_OBJ && tag != ACL_OTHER) return true;
  }
  return false;
}

bool no_acl_support(int error) { return error == ENOTSUP || error == ENODATA; }

// True only when the opened object carries no extended access entries and,
// for a folder, no inheritable (default) entries either.
bool carries_no_access_entries(int fd, bool directory) {
  AclPtr access(acl_get_fd(fd));
  if (!access) {
    if (!no_acl_support(errno)) return false;
  } else if (has_extended_entries(access.get())) {
    return false;
  }
  if (!directory) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  AclPtr inherited(acl_get_file(self.c_str(), ACL_TYPE_DEFAULT));
  if (!inherited) return no_acl_support(errno);
  return acl_entries(inherited.get()) == 0;
}

}  // namespace

bridge::Result<std::string> code_file_text(std::string_view bytes) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.size() > kMaxCodeFileBytes || !text::decode_utf8(bytes)) return fail(ErrorCode::InvalidCode);
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  return std::string(text::trim(bytes));
}

bridge::Result<std::optional<std::string>> read_code_file(const std::filesystem::path& machine_directory) {
  const auto none = std::optional<std::string>();

  // The folder, opened without following a link and checked on its descriptor.
  Descriptor folder(::open(machine_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return none;
  struct stat folder_status {};
  if (::fstat(folder.get(), &folder_status) != 0 || !S_ISDIR(folder_status.st_mode) ||
      !owned_by_root_and_not_shared(folder_status) || !carries_no_access_entries(folder.get(), true)) {
    return none;
  }

  // The file's own status, then the same checks on the opened file, which
  // must still be that file.
  const std::string name(kCodeFileName);
  struct stat named {};
  if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      !owned_by_root_and_not_shared(named)) {
    return none;
  }
  Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return none;
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino || !owned_by_root_and_not_shared(opened) ||
      !carries_no_access_entries(file.get(), false)) {
    return none;
  }

  std::string bytes;
  switch (read_to_end(file.get(), kMaxCodeFileBytes, bytes, kMaxCodeFileBytes)) {
    case ReadToEnd::Complete: break;
    case ReadToEnd::TooLarge: return fail(ErrorCode::InvalidCode);
    case ReadToEnd::Failed: return fail(ErrorCode::Io);
  }
  auto text = code_file_text(bytes);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace corvane::connection
