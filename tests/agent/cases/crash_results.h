// The results of the crash test, made from their number alone, so that the helper that spools
// them and the test that checks what the server received agree without talking to each other.
#pragma once

#include <string>

#include "base/uuid.h"
#include "runner/api/run_result.h"

namespace tav::agent::crash_testing {

inline Uuid crash_id(int index, std::uint8_t kind) {
  Uuid::Bytes bytes{};
  bytes[0] = 0x01;
  bytes[1] = kind;
  bytes[6] = 0x70;
  bytes[8] = 0x80;
  bytes[12] = static_cast<std::uint8_t>(index >> 24);
  bytes[13] = static_cast<std::uint8_t>(index >> 16);
  bytes[14] = static_cast<std::uint8_t>(index >> 8);
  bytes[15] = static_cast<std::uint8_t>(index);
  return Uuid(bytes);
}

// The content of evidence part `part` of result `index`.
inline std::string crash_evidence(int index, int part) {
  const std::string seed = crash_id(index, 0x7e).to_string() + "/" + std::to_string(part) + ";";
  std::string bytes;
  const std::size_t size = part == 0 ? 96 * 1024 : 300;
  while (bytes.size() < size) bytes += seed;
  bytes.resize(size);
  return bytes;
}

inline runner::api::RunResult crash_result(int index) {
  runner::api::RunResult result;
  result.run_id = crash_id(index, 0x7e);
  result.test = "case " + std::to_string(index);
  result.result = runner::api::RunOutcome::Passed;
  result.case_id = crash_id(index, 0xca);
  result.attempt = 1;
  for (int part = 0; part < 2; ++part) {
    runner::api::Evidence evidence;
    evidence.part = "part-" + std::to_string(part);
    evidence.media_type = "application/octet-stream";
    evidence.bytes = crash_evidence(index, part);
    result.evidence.push_back(std::move(evidence));
  }
  return result;
}

}  // namespace tav::agent::crash_testing
