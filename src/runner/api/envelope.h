// The spool's stored form of a result that waits for upload (`entry.json`): the result and, for
// each of its evidence entries in order, the size and SHA-256 digest of the entry's content. The
// contents lie beside it in files named by position; the envelope never travels to the server.
//
// Written as compact JSON: `result` (exactly the result's own compact text) then `files`, each
// `FileRef` as `size` then `sha256`. Read from an object (any order, unknown members skipped, a
// member given twice refused, every member required) or from an array of the members in order.
// The reader checks types and ranges only: a `files` count that differs from the evidence count,
// or a digest that is not 64 lower-case hex digits, reads fine and fails the spool's checks when the entry is
// loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "runner/api/run_result.h"

namespace tav::runner::api {

// The size and digest of one evidence entry's content.
struct FileRef {
  std::uint64_t size = 0;
  // The SHA-256 digest as 64 lower-case hexadecimal digits.
  std::string sha256;

  friend bool operator==(const FileRef&, const FileRef&) = default;
};

struct Envelope {
  // The result; its evidence entries carry no bytes here.
  RunResult result;
  // One per evidence entry of `result`, in the same order.
  std::vector<FileRef> files;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The text of `entry.json`.
std::string envelope_to_json(const Envelope& envelope);

// Reads the text of `entry.json`; failures end in " at line L column C".
Result<Envelope> envelope_from_json(std::string_view text);

}  // namespace tav::runner::api

template <>
struct tav::json::Record<tav::runner::api::FileRef> {
  using T = tav::runner::api::FileRef;
  static constexpr std::string_view name = "FileRef";
  static constexpr auto members = std::tuple{
      required("size", &T::size),
      required("sha256", &T::sha256),
  };
};

template <>
struct tav::json::Record<tav::runner::api::Envelope> {
  using T = tav::runner::api::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto members = std::tuple{
      required("result", &T::result),
      required("files", &T::files),
  };
};
