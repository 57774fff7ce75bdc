// The fuzz harnesses of the protocol's line readers, callable by name so that one test program can
// replay the seeds of both (each harness's libFuzzer entry point is built only into its fuzzer).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav::desktop::fuzz {

// The worker's reading of a request line.
int request_line(const std::uint8_t* data, std::size_t size);

// The runner's reading of an answer line and of the answer records in it.
int answer_line(const std::uint8_t* data, std::size_t size);

}  // namespace tav::desktop::fuzz
