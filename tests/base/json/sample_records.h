// Small test-only records in the shapes that the system's records take: wire records (skipping
// unknown members), spec objects (refusing them), enumerations and a custom value form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"

namespace tav::json::sample {

// Wire records.

struct FileRef {
  // Tests build values as `FileRef{3, "ab"}`, so the order of the fields matters; the defaulted
  // comparison lets them match a whole record at once.
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const FileRef&, const FileRef&) = default;
};

// Ends in an optional member, so its array form may be one element short: `[7]` and `[7, null]`
// give equal records.
struct LockedFile {
  std::uint32_t session = 0;
  // The optional keeps an absent time apart from a time of 0.
  std::optional<std::uint64_t> logon_ms;
  friend bool operator==(const LockedFile&, const LockedFile&) = default;
};

// Has its optional member in the middle, where an array has to fill the place with null to reach
// `since_ms`.
struct RunFile {
  std::uint32_t session = 0;
  std::optional<std::uint64_t> logon_ms;
  std::uint64_t since_ms = 0;
};

// Compared as a whole inside `AgentConfig::usage`, hence the operator.
struct Usage {
  std::string object;
  std::vector<std::string> products;
  friend bool operator==(const Usage&, const Usage&) = default;
};

// Combines a required text, an optional record and two defaulted containers, so that absent, null
// and empty can be told apart.
struct AgentConfig {
  std::string server;
  std::optional<Usage> usage;
  std::map<std::string, std::string> secrets;
  std::vector<std::string> monitors;
};

// The order has to match `Enum<FailureKind>::names`, where the texts stand by position.
enum class FailureKind { Fail, Error };

struct Failure {
  FailureKind kind = FailureKind::Fail;
  std::string message;
};

// `ok` can hold a JSON value of any shape. A null is read as no value, so it cannot be told from
// an absent member afterwards.
struct Response {
  std::uint64_t id = 0;
  std::optional<Value> ok;
  std::optional<Failure> err;
};

struct DismissRule {
  std::string window;
  std::optional<std::string> click;
  std::optional<std::string> press;
};

// Four enumerators, in the order of the four texts in `Enum<Pointer>::names`.
enum class Pointer { No, Always, Click, Wheel };

struct Need {
  Pointer pointer = Pointer::No;
  bool enabled = false;
  bool editable = false;
};

// One member for each number type under test. All are defaulted in `Record<Widths>`, so a case can
// give just the one it is about.
struct Widths {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

// Holds two optional texts that are declared differently in `Record<Status>`: `version` is omitted
// when unset, `message` is not.
struct Status {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> message;  // always written, null when none
  double ratio = 0;
};

// Spec objects.

struct Viewport {
  // The first two members are required and the last two are not, so the shortest complete array
  // has two elements.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Unset stays distinct from a factor of 0.
  std::optional<double> device_scale_factor;
  bool mobile = false;
};

// Three keys, the smallest number for which a refusal lists them after `one of`.
struct Geolocation {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;
};

// The C++ names differ from the JSON keys (`start_url` is `startUrl`), and the optional record
// gives failures a path of two names.
struct Browser {
  std::string start_url;
  std::optional<Viewport> viewport;
  std::vector<std::string> allow_hosts;
};

// Two keys and none required, so an empty object is complete and a stray key is answered with `a`
// or `b` wording.
struct Resources {
  std::map<std::string, std::string> requests;
  std::map<std::string, std::string> limits;
};

// The single key covers the shortest list of keys and the singular `1 element`.
struct FieldRef {
  std::string field_path;
};

struct Sample {  // keys whose byte order differs from declaration order
  std::uint32_t alpha = 0;
  std::string beta;
  // Declared last here but first in `Record<Sample>::members`; it is the latter order that
  // messages follow.
  std::uint32_t zulu = 0;
};

struct LateRequired {  // two defaulted keys before a required one
  bool first = false;
  std::vector<std::string> second;
  std::string third;
};

// An optional first member does not shorten the array form: `name` is at index 1 and has to be
// reached.
struct OptionalThenRequired {
  std::optional<std::string> note;
  std::string name;
};

// Complete when read from `{}` as well as from `[]`.
struct AllOptional {
  std::optional<std::string> note;
  std::vector<std::uint32_t> values;
};

enum class NotifyKind { Webhook, Github, Gitlab };
enum class Charset { Any, Printable };
enum class InputProfile { PrometheusRemoteWrite };

// Uses enumerations as a required member, an optional one, list elements and a defaulted member.
struct Notify {
  NotifyKind kind = NotifyKind::Webhook;
  std::optional<Charset> charset;
  std::vector<NotifyKind> also;
  InputProfile profile = InputProfile::PrometheusRemoteWrite;
};

// Only `name` and `selector` are required; the rest cover the ways in which a member can be left
// out.
struct Stage {
  std::string name;
  // Kept as raw JSON, so `{}` is a value like any other and satisfies the requirement.
  Value selector;
  std::optional<std::string> bake_time;
  std::vector<std::string> windows;
  bool approval = false;
  std::uint32_t retries = 0;
  Charset charset = Charset::Any;
};

// A value form of several shapes: a text, or a table { param = "…", format = "…" }.
struct ParamRef {
  // Meaningful only while `param` is unset, as `Form<ParamRef>::write` looks at `param` first.
  std::string literal;
  std::optional<std::string> param;
  // Goes with `param`: `read` refuses a table that has `format` alone, and `write` drops it when
  // `param` is unset.
  std::optional<std::string> format;
};

// The same form once as a required and once as an optional member.
struct Cookie {
  ParamRef value;
  std::optional<ParamRef> domain;
};

// A form that takes the whole value before reading a record out of it, as tagged forms do.
struct Wrapped {
  // Read through `read_inside`, so it accepts both the object and the array form of FileRef.
  FileRef file;
};

}  // namespace tav::json::sample

namespace tav::json {

// The order of `members` does three jobs: it gives the positions in the array form, the order in
// which missing members are reported and the order of writing. Without `options`, unknown members
// are skipped.
template <>
struct Record<sample::FileRef> {
  // Appears in messages, as in `expected struct FileRef`.
  static constexpr std::string_view name = "FileRef";
  static constexpr auto members = std::tuple{
      required("size", &sample::FileRef::size),
      required("sha256", &sample::FileRef::sha256),
  };
};

// `optional` lets the member be absent, null or, at the end of an array, left off.
template <>
struct Record<sample::LockedFile> {
  static constexpr std::string_view name = "LockedFile";
  static constexpr auto members = std::tuple{
      required("session", &sample::LockedFile::session),
      optional("logon_ms", &sample::LockedFile::logon_ms),
  };
};

// `since_ms` is required at index 2, which is the 2 in `invalid length 2` when only the session is
// given.
template <>
struct Record<sample::RunFile> {
  static constexpr std::string_view name = "RunFile";
  static constexpr auto members = std::tuple{
      required("session", &sample::RunFile::session),
      optional("logon_ms", &sample::RunFile::logon_ms),
      required("since_ms", &sample::RunFile::since_ms),
  };
};

// `defaulted` leaves the field at its initial value when the key is absent; for a list that is
// empty.
template <>
struct Record<sample::Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto members = std::tuple{
      required("object", &sample::Usage::object),
      defaulted("products", &sample::Usage::products),
  };
};

// The omit rules are set member by member here, so `monitors` has none while `secrets` beside it
// does. They concern writing and do not loosen what is read.
template <>
struct Record<sample::AgentConfig> {
  static constexpr std::string_view name = "AgentConfig";
  static constexpr auto members = std::tuple{
      required("server", &sample::AgentConfig::server),
      optional("usage", &sample::AgentConfig::usage).omit_if_none(),
      defaulted("secrets", &sample::AgentConfig::secrets).omit_if_empty(),
      defaulted("monitors", &sample::AgentConfig::monitors),
  };
};

// The text at index i stands for the enumerator with value i, so both lists have to change
// together. Matching is by exact case: `Fail` is an unknown variant.
template <>
struct Enum<sample::FailureKind> {
  static constexpr std::string_view name = "FailureKind";
  static constexpr std::string_view names[] = {"fail", "error"};
};

template <>
struct Record<sample::Failure> {
  static constexpr std::string_view name = "Failure";
  // Replaces the `struct Failure` part of messages about a wrong kind or length; a missing or
  // repeated member is still reported by its own name.
  static constexpr RecordOptions options{.expecting = "adjacently tagged enum Failure"};
  static constexpr auto members = std::tuple{
      required("kind", &sample::Failure::kind),
      required("message", &sample::Failure::message),
  };
};

template <>
struct Record<sample::Response> {
  static constexpr std::string_view name = "Response";
  // Applies to the whole record, where AgentConfig asks for the same on a single member.
  static constexpr RecordOptions options{.omit_none = true};
  // These positions give `[5, {"a": 1}, ["error", "text"]]` its meaning: id, ok, err.
  static constexpr auto members = std::tuple{
      required("id", &sample::Response::id),
      optional("ok", &sample::Response::ok),
      optional("err", &sample::Response::err),
  };
};

// Both optional members carry the omit rule themselves, as the record has no options that would
// cover them.
template <>
struct Record<sample::DismissRule> {
  static constexpr std::string_view name = "DismissRule";
  static constexpr auto members = std::tuple{
      required("window", &sample::DismissRule::window),
      optional("click", &sample::DismissRule::click).omit_if_none(),
      optional("press", &sample::DismissRule::press).omit_if_none(),
  };
};

// As with the other enumerations, a new enumerator needs its text at the same position.
template <>
struct Enum<sample::Pointer> {
  static constexpr std::string_view name = "Pointer";
  static constexpr std::string_view names[] = {"no", "always", "click", "wheel"};
};

// `pointer` has no omit rule, so it stays in the output even at `No`; the two flags may be left
// out when false.
template <>
struct Record<sample::Need> {
  static constexpr std::string_view name = "Need";
  static constexpr auto members = std::tuple{
      required("pointer", &sample::Need::pointer),
      defaulted("enabled", &sample::Need::enabled).omit_if_false(),
      defaulted("editable", &sample::Need::editable).omit_if_false(),
  };
};

// The keys equal the type names that the messages use, so a failure reads `u8: … expected u8`.
template <>
struct Record<sample::Widths> {
  static constexpr std::string_view name = "Widths";
  static constexpr auto members = std::tuple{
      defaulted("u8", &sample::Widths::u8),   defaulted("u16", &sample::Widths::u16),
      defaulted("u32", &sample::Widths::u32), defaulted("u64", &sample::Widths::u64),
      defaulted("i8", &sample::Widths::i8),   defaulted("i32", &sample::Widths::i32),
      defaulted("i64", &sample::Widths::i64), defaulted("f64", &sample::Widths::f64),
  };
};

// `message` has no omit rule and the record sets no `omit_none`, which is what keeps its null in
// the output.
template <>
struct Record<sample::Status> {
  static constexpr std::string_view name = "Status";
  static constexpr auto members = std::tuple{
      required("available", &sample::Status::available),
      optional("version", &sample::Status::version).omit_if_none(),
      optional("message", &sample::Status::message),
      defaulted("ratio", &sample::Status::ratio),
  };
};

// Spec objects refuse stray keys and leave out unset optional keys.
inline constexpr RecordOptions kSpecObject{.refuse_unknown = true, .omit_none = true};

template <>
struct Record<sample::Viewport> {
  static constexpr std::string_view name = "Viewport";
  static constexpr RecordOptions options = kSpecObject;
  // In the order of the list that a stray key is answered with: `width`, `height`,
  // `deviceScaleFactor`, `mobile`.
  static constexpr auto members = std::tuple{
      required("width", &sample::Viewport::width),
      required("height", &sample::Viewport::height),
      optional("deviceScaleFactor", &sample::Viewport::device_scale_factor),
      defaulted("mobile", &sample::Viewport::mobile).omit_if_false(),
  };
};

template <>
struct Record<sample::Geolocation> {
  static constexpr std::string_view name = "Geolocation";
  // Refusing unknown keys is what turns the misspelt `lat` into a failure at that key, and not
  // into a missing `latitude`.
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      required("latitude", &sample::Geolocation::latitude),
      required("longitude", &sample::Geolocation::longitude),
      optional("accuracy", &sample::Geolocation::accuracy),
  };
};

// `omit_none` covers the optional `viewport`; `allowHosts` is a list without an omit rule of its
// own.
template <>
struct Record<sample::Browser> {
  static constexpr std::string_view name = "Browser";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      required("startUrl", &sample::Browser::start_url),
      optional("viewport", &sample::Browser::viewport),
      defaulted("allowHosts", &sample::Browser::allow_hosts),
  };
};

// Each map has its own `omit_if_empty`, because `omit_none` is about optionals and an empty map is
// not one.
template <>
struct Record<sample::Resources> {
  static constexpr std::string_view name = "Resources";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("requests", &sample::Resources::requests).omit_if_empty(),
      defaulted("limits", &sample::Resources::limits).omit_if_empty(),
  };
};

template <>
struct Record<sample::FieldRef> {
  static constexpr std::string_view name = "FieldRef";
  static constexpr RecordOptions options = kSpecObject;
  // The tuple is needed even for one member, since `members` is a tuple in every record here.
  static constexpr auto members = std::tuple{required("fieldPath", &sample::FieldRef::field_path)};
};

// Declared as zulu, alpha, beta, which differs from byte order, so a test can tell which of the
// two orders a message follows.
template <>
struct Record<sample::Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      required("zulu", &sample::Sample::zulu),
      required("alpha", &sample::Sample::alpha),
      required("beta", &sample::Sample::beta),
  };
};

// With `third` at index 2, an empty array is reported as length 2.
template <>
struct Record<sample::LateRequired> {
  static constexpr std::string_view name = "LateRequired";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("first", &sample::LateRequired::first),
      defaulted("second", &sample::LateRequired::second),
      required("third", &sample::LateRequired::third),
  };
};

// The reverse of the usual order: the required member comes last, so the optional one cannot be
// left off an array.
template <>
struct Record<sample::OptionalThenRequired> {
  static constexpr std::string_view name = "OptionalThenRequired";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      optional("note", &sample::OptionalThenRequired::note),
      required("name", &sample::OptionalThenRequired::name),
  };
};

// Without a `required` entry, neither a missing key nor a short array can be reported.
template <>
struct Record<sample::AllOptional> {
  static constexpr std::string_view name = "AllOptional";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      optional("note", &sample::AllOptional::note),
      defaulted("values", &sample::AllOptional::values),
  };
};

// The texts follow the order of the enumerators: Webhook is 0 and so `webhook` comes first.
template <>
struct Enum<sample::NotifyKind> {
  static constexpr std::string_view name = "NotifyKind";
  static constexpr std::string_view names[] = {"webhook", "github", "gitlab"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<sample::Charset> {
  static constexpr std::string_view name = "Charset";
  static constexpr std::string_view names[] = {"any", "printable"};
  static constexpr bool one_key_table = true;
};

template <>
struct Enum<sample::InputProfile> {
  static constexpr std::string_view name = "InputProfile";
  // The text need not resemble the enumerator's spelling; only its position ties the two together.
  static constexpr std::string_view names[] = {"prometheus-remote-write"};
  static constexpr bool one_key_table = true;
};

// `also` is a list of the enumeration that `kind` uses, so both share the texts of
// `Enum<NotifyKind>`.
template <>
struct Record<sample::Notify> {
  static constexpr std::string_view name = "Notify";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      required("kind", &sample::Notify::kind),
      optional("charset", &sample::Notify::charset),
      defaulted("also", &sample::Notify::also),
      defaulted("profile", &sample::Notify::profile),
  };
};

// `retries` and `charset` are neither flags nor containers, so they use the rule that compares
// with the default, where `approval` and `windows` have narrower ones.
template <>
struct Record<sample::Stage> {
  static constexpr std::string_view name = "Stage";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &sample::Stage::name),
      required("selector", &sample::Stage::selector),
      optional("bakeTime", &sample::Stage::bake_time),
      defaulted("windows", &sample::Stage::windows).omit_if_empty(),
      defaulted("approval", &sample::Stage::approval).omit_if_false(),
      defaulted("retries", &sample::Stage::retries).omit_if_default(),
      defaulted("charset", &sample::Stage::charset).omit_if_default(),
  };
};

template <>
struct Form<sample::ParamRef> {
  // Takes the whole value first and checks its shape afterwards, because a text and a table have
  // to be told apart. `out` is not touched until all checks have passed, so a refused value leaves
  // it as it was.
  static bool read(Input& in, sample::ParamRef& out) {
    constexpr std::string_view kMessage = R"(expected a string or { param = "<name>", format = "…{}…" })";
    Value value;
    // The failure of `take_any` is passed on as it is, without the message about the two shapes.
    if (!in.take_any(value)) return false;
    // The plain text leaves `param` unset, which is how `write` recognises this shape later.
    if (value.is_string()) {
      out.literal = value.get<std::string>();
      return true;
    }
    // The order of the checks matters: nlohmann's `[]` with a key throws on a value that is
    // neither an object nor null, and adds a null member when the key is absent.
    if (!value.is_object() || !value.contains("param") || !value["param"].is_string())
      return in.fail(std::string(kMessage));
    // Refuses other keys and a `format` that is not a text: `{"param": "base", "format": 5}`
    // passes the check above and fails here. After the loop both reads below are known to find
    // strings.
    for (const auto& [key, member] : value.items()) {
      if ((key != "param" && key != "format") || !member.is_string()) return in.fail(std::string(kMessage));
    }
    out.param = value["param"].get<std::string>();
    // Without `contains`, the `[]` would add a null `format` and `get` would throw on it.
    if (value.contains("format")) out.format = value["format"].get<std::string>();
    return true;
  }

  // The mirror of `read`: what it writes for a text or a table is read back as the same shape.
  static void write(Output& out, const sample::ParamRef& value) {
    // `param` alone decides the shape, so a `literal` left beside it is not written.
    if (!value.param) return out.write_string(value.literal);
    out.begin_object();
    out.write_key("param");
    out.write_string(*value.param);
    if (value.format) {
      out.write_key("format");
      out.write_string(*value.format);
    }
    out.end_object();
  }
};

// The required and the optional member both go through `Form<ParamRef>`; the path in a failure
// comes from the key here.
template <>
struct Record<sample::Cookie> {
  static constexpr std::string_view name = "Cookie";
  static constexpr RecordOptions options = kSpecObject;
  static constexpr auto members = std::tuple{
      required("value", &sample::Cookie::value),
      optional("domain", &sample::Cookie::domain),
  };
};

template <>
struct Form<sample::Wrapped> {
  // Reads in two steps: the value is taken whole, then the record is read out of its `file`
  // member. Read from text, a failure in the second step is therefore placed at the end of the
  // whole value, column 23 for `{"file": {"size": "x"}}`, and not at the "x".
  static bool read(Input& in, sample::Wrapped& out) {
    Value value;
    if (!in.take_any(value)) return false;
    // Just the presence of `file` is checked; other members beside it are ignored.
    if (!value.is_object() || !value.contains("file")) return in.fail("expected { file = … }");
    // The name has to be on the path before the inner read, so that its failures say `file.size`
    // and not `size`.
    in.push_name("file");
    if (!read_inside(in, value["file"], out.file)) return false;
    // Balances the push after a successful read; otherwise a later failure elsewhere would seem to
    // lie under `file`.
    in.pop_path();
    return true;
  }

  static void write(Output& out, const sample::Wrapped& value) {
    out.begin_object();
    out.write_key("file");
    // The qualifier is needed: inside this struct a plain `write` finds the member function and
    // hides the one of the namespace.
    json::write(out, value.file);
    out.end_object();
  }
};

}  // namespace tav::json
