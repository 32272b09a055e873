// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "preview_cache/preview_cache_state.h"

namespace corvane::preview_cache {

using bridge::ErrorCode;
using bridge::fail;

// Registers six commands whose lambdas capture state and files by reference, so both must outlive
// every call the registry makes. Five of the commands read named arguments. preview_cache_append
// instead takes the handle and offset from headers and the bytes from the raw body.
void register_preview_cache_commands(bridge::Registry& registry, PreviewCacheState& state, files::FilesState& files) {
  registry.add("preview_cache_begin", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto size_bytes = in.u64("sizeBytes");
    const auto sha256 = in.text("sha256");
    auto handle = state.begin(size_bytes, sha256);
    if (!handle) return fail(handle.error());
    return bridge::Json(*handle);
  });
  registry.add_binary("preview_cache_append", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto content_type = in.header("content-type");
    const auto handle = in.header("x-handle");
    const auto offset = in.header("x-offset");
    // The bytes must come as a raw body, never as a JSON argument object.
    if (content_type && content_type->find("json") != std::string::npos) return fail(ErrorCode::NotAllowed);
    if (auto done = state.append(handle, offset, in.body()); !done) return fail(done.error());
    return bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
  registry.add("preview_cache_finish", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    if (auto done = state.finish(handle); !done) return fail(done.error());
    return bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
  registry.add("preview_cache_read", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    const auto offset = in.u64("offset");
    const auto length = in.u32("length");
    auto bytes = state.read(handle, offset, length);
    if (!bytes) return fail(bytes.error());
    // The piece is sent back as raw bytes rather than as JSON.
    return bridge::Bytes(std::move(*bytes));
  }, bridge::CommandOptions{.blocking = true});
  registry.add("preview_cache_save", [&state, &files](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    const auto default_name = in.text("defaultName");
    const auto filter_name = in.text("filterName");
    const auto extensions = in.texts("extensions");
    // The save options are checked before the copy is opened, so bad options never open a file.
    auto options = files::check_save_options(default_name, filter_name, extensions);
    if (!options) return fail(options.error());
    // The VerifiedCopy holds a read-only descriptor of a finished copy and closes it when copy
    // leaves scope at the end of this command.
    auto copy = state.open_verified(handle);
    if (!copy) return fail(copy.error());
    // files.save calls the lambda with the chosen target, and the copy's bytes are written there;
    // a copy failure fails the save.
    auto saved = files.save(*options, [&](const std::filesystem::path& target) -> Result<void> {
      auto copied = files::copy_atomically(copy->fd, copy->size, target);
      if (!copied) return fail(copied.error());
      return {};
    });
    if (!saved) return fail(saved.error());
    // An empty inner value answers JSON null; otherwise the inner value is returned as JSON.
    return *saved ? bridge::Json(**saved) : bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
  registry.add("preview_cache_release", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    // A well-formed handle that is not known still succeeds, so releasing the same handle twice
    // does not fail.
    if (auto done = state.release(handle); !done) return fail(done.error());
    return bridge::Json(nullptr);
  });
}

}  // namespace corvane::preview_cache
