// libFuzzer entry point for the worker's reading of request lines. Properties: no crash, and a line
// that reads is written back by the runner's writer to a line that reads to the same request.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/protocol/request.h"

namespace tav::desktop::protocol {
namespace {

int request_line(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Result<RawRequest> request = deserialize_request(input);
  if (!request) return 0;
  std::string line;
  if (const Result<void> written = serialize_request(request.value(), line); !written) {
    std::fprintf(stderr, "a request that was read cannot be written: %s\n", written.error().text().c_str());
    std::abort();
  }
  const Result<RawRequest> again = deserialize_request(line);
  if (again.has_value() && again.value() == request.value()) return 0;
  std::fprintf(stderr, "request line %s does not read back (%s)\n", line.c_str(),
               again.has_value() ? "another request" : again.error().text().c_str());
  std::abort();
}

}  // namespace
}  // namespace tav::desktop::protocol

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tav::desktop::protocol::request_line(data, size);
}
