// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "upload_files/upload_files_state.h"

namespace corvane::upload_files {

using bridge::ErrorCode;
using bridge::fail;

// Each handler captures the state by reference, so the state must outlive every call made through
// these registrations; a failed Result becomes fail with its error code, and a success is reshaped
// into the bridge's answer.
void register_upload_files_commands(bridge::Registry& registry, UploadFilesState& state) {
  registry.add("upload_pick", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto extensions = in.texts("extensions");
    auto picked = state.pick(extensions);
    if (!picked) return fail(picked.error());
    // A panel closed without a choice answers JSON null, which is distinct from a failure.
    if (!*picked) return bridge::Json(nullptr);
    const PickedFile& p = **picked;
    bridge::Json out = bridge::Json::object();
    // A file that may not be used still reports its name and size, but with a null handle.
    out["handle"] = p.handle ? bridge::Json(*p.handle) : bridge::Json(nullptr);
    out["fileName"] = p.file_name;
    out["sizeBytes"] = p.size_bytes;
    return out;
  }, bridge::CommandOptions{.blocking = true});
  registry.add("upload_hash", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    const auto channel = in.channel("onProgress");
    // Each progress call from the hash becomes one message on the onProgress channel, holding the
    // bytes done and the total.
    auto digest = state.hash(handle, [&](std::uint64_t done, std::uint64_t total) {
      channel->send(bridge::Json{{"doneBytes", done}, {"totalBytes", total}});
    });
    if (!digest) return fail(digest.error());
    return bridge::Json{{"sha256", *digest}};
  }, bridge::CommandOptions{.blocking = true});
  registry.add("upload_read", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    const auto offset = in.u64("offset");
    const auto length = in.u32("length");
    auto bytes = state.read(handle, offset, length);
    if (!bytes) return fail(bytes.error());
    // The read bytes go back as a binary answer rather than as JSON.
    return bridge::Bytes(std::move(*bytes));
  }, bridge::CommandOptions{.blocking = true});
  // Cancel and release are registered without the blocking option that pick, hash and read set.
  registry.add("upload_cancel", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    if (auto done = state.cancel(handle); !done) return fail(done.error());
    return bridge::Json(nullptr);
  });
  registry.add("upload_release", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto handle = in.text("handle");
    if (auto done = state.release(handle); !done) return fail(done.error());
    return bridge::Json(nullptr);
  });
}

}  // namespace corvane::upload_files
