// The request the browser sends to the loopback listener at the end of an
// OAuth sign-in, judged against a fixed expected state. A code is answered
// only for a request that carries that state, never for another state; the
// code is 1 to 2048 characters of UTF-8; form decoding always gives UTF-8.
#include "common/utf8.h"
#include "fuzz/fuzz_support.h"
#include "provision/http/loopback_listener.h"

using namespace corvane;
using namespace corvane::provision;

namespace {

constexpr std::string_view kState = "50123.abcDEF-_";

std::size_t characters(std::string_view text) {
  const auto points = text::decode_utf8(text);
  FUZZ_CHECK(points);
  return points->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request = fuzz::as_text(data, size);
  if (size > kMaxCallbackRequestBytes + 1024) return 0;  // the listener never reads more

  const JudgedCallback judged = judge_callback(request, kState);
  if (judged.verdict == CallbackVerdict::Code) {
    const std::size_t chars = characters(judged.code.view());
    FUZZ_CHECK(chars >= 1 && chars <= kMaxCallbackCodeChars);
    FUZZ_CHECK(request.find("state=") != std::string_view::npos);
  } else {
    FUZZ_CHECK(judged.code.empty());
  }
  if (judged.verdict != CallbackVerdict::Bad) {
    // The same request with any other expected state ends nothing.
    for (const std::string_view other : {std::string_view("50123.abcDEF-"), std::string_view("50123.abcDEF-_x"),
                                         std::string_view("50123.abcDEF-X"), std::string_view()}) {
      FUZZ_CHECK(judge_callback(request, other).verdict == CallbackVerdict::Bad);
    }
  }

  const std::string decoded = form_decode(request);
  FUZZ_CHECK(text::decode_utf8(decoded));
  return 0;
}
