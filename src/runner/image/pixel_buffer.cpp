#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "runner/image/png.h"

namespace tav::runner::image {
namespace {

// Buffers below this size come from the heap, whose own free lists serve them well.
constexpr std::size_t kMinPooledBytes = 1048576;
constexpr std::size_t kMaxPooledBytes = 67108864;
// What the pool may keep in all: a few screenshots' worth, so that a run's memory stays small.
constexpr std::size_t kMaxPooledTotalBytes = 16777216;

struct FreeBuffer {
  std::uint8_t* buffer;
  std::size_t size;
};

struct PixelPool {
  std::mutex mutex;
  std::vector<FreeBuffer> free;  // oldest first
  std::size_t free_bytes = 0;
};

PixelPool& pool() {
  // Never destroyed: buffers may be given back by threads that outlive static destruction.
  static auto* instance = new PixelPool;
  return *instance;
}

}  // namespace

std::uint8_t* take_pixel_buffer(std::size_t size) {
  if (size >= kMinPooledBytes && size <= kMaxPooledBytes) {
    PixelPool& shared = pool();
    const std::lock_guard lock(shared.mutex);
    const auto found = std::find_if(shared.free.rbegin(), shared.free.rend(),
                                    [size](const FreeBuffer& entry) { return entry.size == size; });
    if (found != shared.free.rend()) {
      std::uint8_t* buffer = found->buffer;
      shared.free_bytes -= found->size;
      shared.free.erase(std::next(found).base());
      return buffer;
    }
  }
  return static_cast<std::uint8_t*>(::operator new(size));
}

void give_pixel_buffer(std::uint8_t* buffer, std::size_t size) {
  if (size >= kMinPooledBytes && size <= kMaxPooledBytes && size <= kMaxPooledTotalBytes) {
    PixelPool& shared = pool();
    const std::lock_guard lock(shared.mutex);
    while (!shared.free.empty() && (shared.free.size() == kMaxPooledPixelBuffers ||
                                    shared.free_bytes + size > kMaxPooledTotalBytes)) {
      ::operator delete(shared.free.front().buffer);
      shared.free_bytes -= shared.free.front().size;
      shared.free.erase(shared.free.begin());
    }
    shared.free.push_back({buffer, size});
    shared.free_bytes += size;
    return;
  }
  ::operator delete(buffer);
}

}  // namespace tav::runner::image
