// The WHATWG URL and host parsers behind backend URLs. A URL that parses must
// parse again from its serialisation to the same serialisation, its origin
// must be in backend URL canonical form, and a serialised host must be its
// own serialisation.
#include "connection/backend_url.h"
#include "fuzz/fuzz_support.h"

using namespace corvane;
using namespace corvane::connection;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (const auto url = parse_https_url(text)) {
    const std::string href = url->href();
    const auto again = parse_https_url(href);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->href() == href);
    FUZZ_CHECK(again->origin() == url->origin());
    const std::string origin = url->origin();
    if (origin.size() <= kMaxBackendUrlUtf16Units) FUZZ_CHECK(is_canonical_backend_url(origin));
  }

  if (const auto host = parse_host(text)) {
    FUZZ_CHECK(!host->empty());
    const auto again = parse_host(*host);
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *host);
  }

  if (is_canonical_backend_url(text)) {
    const auto url = parse_https_url(text);
    FUZZ_CHECK(url);
    FUZZ_CHECK(url->href() == std::string(text) + "/");
  }
  return 0;
}
