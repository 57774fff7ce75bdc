// The records of a run's three logs: console lines and network requests of its browser pages, and
// the script's `app` calls. They become the JSON documents that a run keeps as evidence.
//
// Each record is written with its members in the order declared below when its size is measured
// (`record_json_size`), and as a JSON value, members in ascending order of their names, in the
// documents. Left out: a console record's `source` and `page` when none; a network record's `page`
// when none and `download` unless true (its `status`, `duration_ms`, `encoded_bytes` and `failed`
// are written as null when absent); every optional member of an action record when none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "runner/api/run_result.h"

namespace tav::runner::capture {

enum class ConsoleLevel : std::uint8_t { Info, Warning, Error, Debug, Log };

struct ConsoleRecord {
  // Milliseconds from the run's start to the moment the record was made.
  std::uint64_t offset_ms = 0;
  // The step that was running; 0 in the log, filled in when the document is made.
  std::uint64_t step = 0;
  ConsoleLevel level = ConsoleLevel::Log;
  // At most 1024 bytes.
  std::string text;
  // A URL, a URL with ":" and a line number, "runner" or "dialog"; at most 1024 bytes.
  std::optional<std::string> source;
  std::optional<std::uint64_t> page;

  friend bool operator==(const ConsoleRecord&, const ConsoleRecord&) = default;
};

struct NetworkRecord {
  std::uint64_t offset_ms = 0;
  std::uint64_t step = 0;
  std::string method;
  // At most 1024 bytes.
  std::string url;
  // The DevTools resource type, "WebSocket", or "Request" for an HTTP request step of the script.
  std::string resource_type;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> encoded_bytes;
  // At most 64 characters for a page request, 1024 bytes for a request step.
  std::optional<std::string> failed;
  // The runner refused the request.
  bool blocked = false;
  // The response became a download.
  bool download = false;
  std::optional<std::uint64_t> page;
  // The browser's timestamp (seconds) at which the request started; never written.
  std::optional<double> start_timestamp;

  friend bool operator==(const NetworkRecord&, const NetworkRecord&) = default;
};

// Which selector of a fallback list matched: never the first (`index` is at least 1).
struct SelectorFallback {
  json::Value primary;
  json::Value matched;
  std::uint64_t index = 0;

  friend bool operator==(const SelectorFallback&, const SelectorFallback&) = default;
};

// One `app` call of the script.
struct ActionRecord {
  // The call's number in the run, from 1; given by the log.
  std::uint32_t seq = 0;
  // The latest step begun; 0 before the first step.
  std::uint64_t step = 0;
  std::string op;
  std::optional<json::Value> selector;
  std::optional<json::Value> arg;
  // The call's script line; none when it is not known (written as null).
  std::optional<std::uint32_t> line;
  std::uint64_t offset_ms = 0;
  std::uint64_t duration_ms = 0;
  api::RunOutcome outcome = api::RunOutcome::Passed;
  // At most 1024 bytes.
  std::optional<std::string> error;
  std::optional<bool> found;
  std::optional<std::string> in_frame;
  std::optional<json::Value> result;
  std::optional<std::uint64_t> page;
  std::optional<SelectorFallback> fallback;
  // The number of the frame taken after the call; becomes the `frame` link of the document.
  std::optional<std::uint32_t> frame;

  friend bool operator==(const ActionRecord&, const ActionRecord&) = default;
};

// The length of the record's compact JSON text plus one: what a log counts against its byte bound.
std::size_t record_json_size(const ConsoleRecord& record);
std::size_t record_json_size(const NetworkRecord& record);
std::size_t record_json_size(const ActionRecord& record);

// The step of a console or network record made at `offset_ms`: the last step, in list order, that
// did run and began at or before it; 0 when there is none. Steps that did not run still count in
// the positions of later ones.
std::uint64_t step_at_offset(const std::vector<api::Step>& steps, std::uint64_t offset_ms);

}  // namespace tav::runner::capture

template <>
struct tav::json::Enum<tav::runner::capture::ConsoleLevel> {
  static constexpr std::string_view name = "ConsoleLevel";
  static constexpr std::array<std::string_view, 5> names = {"info", "warning", "error", "debug", "log"};
};

template <>
struct tav::json::Record<tav::runner::capture::ConsoleRecord> {
  using T = tav::runner::capture::ConsoleRecord;
  static constexpr std::string_view name = "ConsoleRecord";
  static constexpr auto members = std::tuple{
      required("offset_ms", &T::offset_ms),
      required("step", &T::step),
      required("level", &T::level),
      required("text", &T::text),
      optional("source", &T::source).omit_if_none(),
      optional("page", &T::page).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::runner::capture::NetworkRecord> {
  using T = tav::runner::capture::NetworkRecord;
  static constexpr std::string_view name = "NetworkRecord";
  static constexpr auto members = std::tuple{
      required("offset_ms", &T::offset_ms),
      required("step", &T::step),
      required("method", &T::method),
      required("url", &T::url),
      required("resource_type", &T::resource_type),
      optional("status", &T::status),
      optional("duration_ms", &T::duration_ms),
      optional("encoded_bytes", &T::encoded_bytes),
      optional("failed", &T::failed),
      required("blocked", &T::blocked),
      defaulted("download", &T::download).omit_if_false(),
      optional("page", &T::page).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::runner::capture::SelectorFallback> {
  using T = tav::runner::capture::SelectorFallback;
  static constexpr std::string_view name = "SelectorFallback";
  static constexpr auto members = std::tuple{
      required("primary", &T::primary),
      required("matched", &T::matched),
      required("index", &T::index),
  };
};

// Without the frame link, which only the document carries.
template <>
struct tav::json::Record<tav::runner::capture::ActionRecord> {
  using T = tav::runner::capture::ActionRecord;
  static constexpr std::string_view name = "ActionRecord";
  static constexpr auto members = std::tuple{
      required("seq", &T::seq),
      required("step", &T::step),
      required("op", &T::op),
      optional("selector", &T::selector).omit_if_none(),
      optional("arg", &T::arg).omit_if_none(),
      optional("line", &T::line),
      required("offset_ms", &T::offset_ms),
      required("duration_ms", &T::duration_ms),
      required("outcome", &T::outcome),
      optional("error", &T::error).omit_if_none(),
      optional("found", &T::found).omit_if_none(),
      optional("in_frame", &T::in_frame).omit_if_none(),
      optional("result", &T::result).omit_if_none(),
      optional("page", &T::page).omit_if_none(),
      optional("fallback", &T::fallback).omit_if_none(),
  };
};
