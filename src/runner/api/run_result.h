// The result of a run: its identity, outcome, steps, soft failures and evidence entries, and the
// JSON forms in which it travels.
//
// Every kind of run ends in one `RunResult`. It is posted to the server (compact text, the
// "results" part of the upload), kept by the spool inside an `Envelope` (compact text), written by a
// local run as `result.json` (pretty text, then one newline), and turned into a JSON value for the
// answer of an exploration trial run (members then in ascending order of their names).
//
// Written members come in the order of the structs below. Left out when absent: `monitor`,
// `request`, `case`, `attempt`, `environment` (presence counts, not value: an `attempt` of 0 is
// written) and, of a soft failure, `line` and `step`; `soft_failures` is left out when empty. Every
// other optional member is written as null, and lists as "[]" when empty. Ids are written as
// lower-case hyphenated UUIDs, `started_at` as RFC 3339 in UTC ending in "Z".
//
// Read from an object (members in any order, unknown ones skipped, a member given twice refused)
// or from an array of the members in writing order. Absent from an object: `skipped_since_last` is
// 0, `evidence` and `soft_failures` are empty, a step's `offset_ms` and `duration_ms` are 0 and its
// `evidence` empty, optional members none (null means none too). An array must reach `output` (11
// elements) for a result, `line` (6) for a step, all four members of an evidence entry and the
// `message` of a soft failure; a longer array than the record's members is refused. Ids are read in
// any standard text form, instants with any UTC offset. The readers check types and ranges only,
// none of the invariants between steps and evidence entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "base/time/timestamp.h"
#include "base/uuid.h"

namespace tav::runner::api {

enum class RunOutcome : std::uint8_t { Passed, Failed, Error };
enum class StepOutcome : std::uint8_t { Passed, Failed, Error, NotRun };
enum class EvidenceKind : std::uint8_t { Screenshot, Snapshot, Console, Network, Trace, Frame };

struct Step {
  std::string name;
  // When the step began, from the start of the run.
  std::uint64_t offset_ms = 0;
  std::uint64_t duration_ms = 0;
  StepOutcome result = StepOutcome::Passed;
  std::optional<std::string> error;
  std::optional<std::uint32_t> line;
  // Positions in the result's `evidence` of the entries that this step's own calls took.
  std::vector<std::uint64_t> evidence;
  // Its place, from 1, among the steps that the run began, those that its budget did not keep
  // included; 0 when not known. Never part of the JSON forms.
  std::uint64_t number = 0;

  friend bool operator==(const Step&, const Step&) = default;
};

struct SoftFailure {
  std::string message;
  std::optional<std::uint32_t> line;
  // The latest step begun when the assertion failed; none before the first step.
  std::optional<std::string> step;

  friend bool operator==(const SoftFailure&, const SoftFailure&) = default;
};

struct Evidence {
  // The file's name in the upload (and in a local run's output directory).
  std::string part;
  // Position in the result's `steps` of the step that the entry belongs to; none for the
  // run-level entries of a run that has no step at all (written as null).
  std::optional<std::uint64_t> step;
  EvidenceKind kind = EvidenceKind::Screenshot;
  std::string media_type;
  // The file's content; never part of the JSON forms.
  std::string bytes;
  // Written out by the run as it was taken (a local run's output directory), its bytes given back
  // to keep a run of many steps from holding them all; never part of the JSON forms.
  bool written = false;

  friend bool operator==(const Evidence&, const Evidence&) = default;
};

struct RunResult {
  Uuid run_id;
  std::string test;
  std::optional<std::string> monitor;
  std::int64_t revision = 0;
  std::string script_hash;
  time::Timestamp started_at{};
  std::uint64_t duration_ms = 0;
  RunOutcome result = RunOutcome::Passed;
  std::optional<std::string> message;
  std::vector<Step> steps;
  std::optional<std::string> output;
  std::uint64_t skipped_since_last = 0;
  std::vector<Evidence> evidence;
  std::optional<Uuid> request;
  // The dispatched case that this run answers (the member "case").
  std::optional<Uuid> case_id;
  std::optional<std::uint32_t> attempt;
  std::optional<std::string> environment;
  std::vector<SoftFailure> soft_failures;

  friend bool operator==(const RunResult&, const RunResult&) = default;
};

// The compact JSON text (no white space anywhere): the upload's and the spool's form, and the
// length by which the spool measures a result.
std::string write_run_result(const RunResult& result);

// The pretty form (two-space indent, one member or element per line), without a final newline:
// a local run's `result.json` is this text followed by one newline, which its writer adds.
std::string write_run_result_pretty(const RunResult& result);

// The result as a JSON value; its objects list their members in ascending order of their names.
json::Value run_result_to_value(const RunResult& result);

// Reads one result from JSON text; failures end in " at line L column C". Evidence entries come
// back without bytes.
Result<RunResult> read_run_result(std::string_view text);

// Appends `line` and a line feed to `text` (a result's output), first ending a text that does not
// end with one; an absent text starts empty.
void push_note_line(std::optional<std::string>& text, std::string_view line);

}  // namespace tav::runner::api

template <>
struct tav::json::Enum<tav::runner::api::RunOutcome> {
  static constexpr std::string_view name = "RunOutcome";
  static constexpr std::array<std::string_view, 3> names = {"passed", "failed", "error"};
};

template <>
struct tav::json::Enum<tav::runner::api::StepOutcome> {
  static constexpr std::string_view name = "StepOutcome";
  static constexpr std::array<std::string_view, 4> names = {"passed", "failed", "error", "not_run"};
};

namespace tav::runner::api {

// A run outcome's name as results, logs and reports write it.
inline std::string_view outcome_text(RunOutcome outcome) {
  return json::Enum<RunOutcome>::names.at(static_cast<std::size_t>(outcome));
}

}  // namespace tav::runner::api

template <>
struct tav::json::Enum<tav::runner::api::EvidenceKind> {
  static constexpr std::string_view name = "EvidenceKind";
  static constexpr std::array<std::string_view, 6> names = {"screenshot", "snapshot", "console",
                                                            "network",    "trace",    "frame"};
};

template <>
struct tav::json::Record<tav::runner::api::SoftFailure> {
  using T = tav::runner::api::SoftFailure;
  static constexpr std::string_view name = "SoftFailure";
  static constexpr auto members = std::tuple{
      required("message", &T::message),
      optional("line", &T::line).omit_if_none(),
      optional("step", &T::step).omit_if_none(),
  };
};

template <>
struct tav::json::Record<tav::runner::api::Evidence> {
  using T = tav::runner::api::Evidence;
  static constexpr std::string_view name = "Evidence";
  static constexpr auto members = std::tuple{
      required("part", &T::part),
      required("step", &T::step),
      required("kind", &T::kind),
      required("media_type", &T::media_type),
  };
};

// A step and a result read their array form with members that an object may leave out but an
// array must reach, which member tables cannot say: they have forms of their own.
template <>
struct tav::json::Form<tav::runner::api::Step> {
  static bool read(Input& in, runner::api::Step& out);
  static void write(Output& out, const runner::api::Step& step);
};

template <>
struct tav::json::Form<tav::runner::api::RunResult> {
  static bool read(Input& in, runner::api::RunResult& out);
  static void write(Output& out, const runner::api::RunResult& result);
};
