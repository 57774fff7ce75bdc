// libFuzzer entry point for the DevTools pipe framing. The first byte sets the frame limit and the
// second the size of the reads; the rest is the stream. Properties: no crash; the frames handed out,
// each followed by its NUL, are exactly the start of the stream, and end at the first frame over the
// limit; without one, the stream is given back whole (its bytes after the last NUL as a final frame).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runner/cdp/pipe_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = data[0];
  const std::size_t read_size = std::size_t{data[1]} * 257 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  tav::runner::cdp::FrameSplitter splitter(limit);
  std::string rebuilt;
  std::size_t fed = 0;
  bool ended = false;
  while (!ended && !splitter.overflowed()) {
    while (const auto frame = splitter.next()) {
      rebuilt.append(*frame);
      rebuilt.push_back('\0');
    }
    if (splitter.overflowed() || fed == stream.size()) break;
    const auto space = splitter.space();
    const std::size_t count = std::min({read_size, space.size(), stream.size() - fed});
    std::memcpy(space.data(), stream.data() + fed, count);
    splitter.commit(count);
    fed += count;
  }
  if (const auto last = splitter.finish()) rebuilt.append(*last);
  if (stream.substr(0, rebuilt.size()) != rebuilt) {
    std::fprintf(stderr, "frames are not the stream's start\n");
    std::abort();
  }
  // Where the first frame over the limit begins; the stream's size when none is.
  const std::size_t first_long = [&] {
    std::size_t begin = 0;
    while (begin <= stream.size()) {
      const std::size_t nul = std::min(stream.find('\0', begin), stream.size());
      if (nul - begin > limit) return begin;
      begin = nul + 1;
    }
    return stream.size();
  }();
  if (rebuilt.size() != first_long) {
    std::fprintf(stderr, "frames end elsewhere than at the first frame over the limit\n");
    std::abort();
  }
  return 0;
}
