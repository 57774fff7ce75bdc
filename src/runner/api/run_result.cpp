/*
 * Reads and writes run results and steps as JSON from one member list per record, instantiated
 * twice: as the table for objects and as a stricter one for arrays. A reader peeks at the kind of
 * the value and picks the table; an array is read into a derived type that exists only to carry
 * the stricter table, then moved into the real record. Writing uses the object table alone.
 */
#include "runner/api/run_result.h"

#include "base/json/timestamp_form.h"
#include "base/json/uuid_form.h"
#include "base/json/value.h"

namespace tav::runner::api::internal {

// The same records read from arrays: an array must reach the optional members that come before
// the last one it may stop at, so those count as required there.
struct PositionalStep : Step {};
// Neither derived type may gain fields: `read_object_or_array` moves only the base part out, and
// anything added here would be lost.
struct PositionalRunResult : RunResult {};

// An optional member that an object may leave out but an array must still reach.
template <typename R, typename M>
constexpr json::Member<R, std::optional<M>> reached(std::string_view name, std::optional<M> R::*field,
                                                    bool positional) {
  // The choice concerns only whether the member must be present; the field stays an optional in
  // both tables.
  return positional ? json::required(name, field) : json::optional(name, field);
}

template <bool positional>
constexpr auto step_members() {
  using T = Step;
  // This order is both the order of writing and the order of array elements. `line` is the sixth,
  // so an array of five is refused and one of six leaves `evidence` empty. `number` is not listed:
  // a step that had one comes back with 0 and no longer compares equal.
  return std::tuple{
      json::required("name", &T::name),
      json::defaulted("offset_ms", &T::offset_ms),
      json::defaulted("duration_ms", &T::duration_ms),
      json::required("result", &T::result),
      reached("error", &T::error, positional),
      reached("line", &T::line, positional),
      json::defaulted("evidence", &T::evidence),
  };
}

template <bool positional>
constexpr auto run_result_members() {
  using T = RunResult;
  // `output` is the eleventh and last member that an array must reach. A new member belongs at the
  // end, since one put in earlier would shift the meaning of all later array elements.
  return std::tuple{
      json::required("run_id", &T::run_id),
      json::required("test", &T::test),
      reached("monitor", &T::monitor, positional).omit_if_none(),
      json::required("revision", &T::revision),
      json::required("script_hash", &T::script_hash),
      json::required("started_at", &T::started_at),
      json::required("duration_ms", &T::duration_ms),
      json::required("result", &T::result),
      reached("message", &T::message, positional),
      json::required("steps", &T::steps),
      reached("output", &T::output, positional),
      json::defaulted("skipped_since_last", &T::skipped_since_last),
      json::defaulted("evidence", &T::evidence),
      json::optional("request", &T::request).omit_if_none(),
      json::optional("case", &T::case_id).omit_if_none(),
      json::optional("attempt", &T::attempt).omit_if_none(),
      json::optional("environment", &T::environment).omit_if_none(),
      json::defaulted("soft_failures", &T::soft_failures).omit_if_empty(),
  };
}

}  // namespace tav::runner::api::internal

template <>
struct tav::json::Record<tav::runner::api::Step> {
  static constexpr std::string_view name = "Step";
  static constexpr auto members = runner::api::internal::step_members<false>();
};

template <>
struct tav::json::Record<tav::runner::api::internal::PositionalStep> {
  static constexpr std::string_view name = "Step";
  static constexpr auto members = runner::api::internal::step_members<true>();
};

template <>
struct tav::json::Record<tav::runner::api::RunResult> {
  static constexpr std::string_view name = "RunResult";
  static constexpr auto members = runner::api::internal::run_result_members<false>();
};

template <>
struct tav::json::Record<tav::runner::api::internal::PositionalRunResult> {
  static constexpr std::string_view name = "RunResult";
  static constexpr auto members = runner::api::internal::run_result_members<true>();
};

namespace tav::runner::api {
namespace {

// Reads `out` from an object with the member table of `Object`, or from an array with that of
// `Positional`. Both tables describe the same fields, so the array form is read into a
// `Positional` and handed over whole.
template <typename Object, typename Positional>
bool read_object_or_array(json::Input& in, Object& out) {
  json::Kind kind;
  // Peeking leaves the value in place for the reader chosen below.
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::Array) {
    return json::read_record(in, out);
  }
  Positional positional{};
  // The read goes through the derived type because reading an `Object` this way would come back to
  // this function through its `Form`. A failure leaves `out` as it was.
  if (!json::read(in, positional)) return false;
  out = std::move(static_cast<Object&>(positional));
  return true;
}

}  // namespace

std::string write_run_result(const RunResult& result) { return json::write_compact(result); }

void push_note_line(std::optional<std::string>& text, std::string_view line) {
  // "a" followed by the line "b" becomes "a\nb\n"; an absent text given an empty line becomes
  // "\n".
  if (!text) text.emplace();
  if (!text->empty() && text->back() != '\n') text->push_back('\n');
  text->append(line);
  text->push_back('\n');
}

std::string write_run_result_pretty(const RunResult& result) { return json::write_pretty(result); }

json::Value run_result_to_value(const RunResult& result) { return json::to_value(result); }

Result<RunResult> read_run_result(std::string_view text) { return json::read_text<RunResult>(text); }

}  // namespace tav::runner::api

namespace tav::json {

bool Form<runner::api::Step>::read(Input& in, runner::api::Step& out) {
  return runner::api::read_object_or_array<runner::api::Step, runner::api::internal::PositionalStep>(in, out);
}

// Writes an object even for a step that was read from an array.
void Form<runner::api::Step>::write(Output& out, const runner::api::Step& step) {
  json::write_record(out, step);
}

bool Form<runner::api::RunResult>::read(Input& in, runner::api::RunResult& out) {
  return runner::api::read_object_or_array<runner::api::RunResult,
                                           runner::api::internal::PositionalRunResult>(in, out);
}

void Form<runner::api::RunResult>::write(Output& out, const runner::api::RunResult& result) {
  json::write_record(out, result);
}

}  // namespace tav::json
