// libFuzzer entry point for the URL parser. Properties: no crash, and a parsed URL's href parses
// back to the same href, both on its own and when the input is resolved against a few bases.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/url/url.h"

namespace {

void check_round_trip(const tav::url::Url& url) {
  const tav::Result<tav::url::Url> again = tav::url::parse(url.href());
  if (again.has_value() && again.value().href() == url.href()) {
    (void)url.origin();
    return;
  }
  std::fprintf(stderr, "href %s does not read back (%s)\n", url.href().c_str(),
               again.has_value() ? again.value().href().c_str() : again.error().text().c_str());
  std::abort();
}

// Bases of every kind: special with credentials, query and fragment; file with a drive letter;
// non-special with a host; and an opaque path.
const std::vector<tav::url::Url>& bases() {
  static const std::vector<tav::url::Url> parsed = [] {
    std::vector<tav::url::Url> urls;
    for (const char* text : {"https://user:pw@example.com:8443/a/b/c?q#f", "file:///C:/dir/file",
                             "foo://host/a/b", "mailto:someone@example.com"}) {
      tav::Result<tav::url::Url> url = tav::url::parse(text);
      if (!url.has_value()) std::abort();
      urls.push_back(std::move(url).value());
    }
    return urls;
  }();
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const tav::Result<tav::url::Url> absolute = tav::url::parse(input);
  if (absolute.has_value()) check_round_trip(absolute.value());
  for (const tav::url::Url& base : bases()) {
    const tav::Result<tav::url::Url> relative = tav::url::parse(input, &base);
    if (relative.has_value()) check_round_trip(relative.value());
  }
  return 0;
}
