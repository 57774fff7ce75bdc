/*
 * Converts four value forms between JSON and their types. Reading inside a record starts at a
 * `Form` read, which takes the complete JSON value and hands it to the matching `deserialize_`
 * function; that function picks the shape or answers with an error message. Writing runs the other
 * way, with the `Form` writers emitting the shape key by key, while the writers that return a JSON
 * value mostly delegate to `json::to_value`. A shape changed in a reader must be changed in its
 * writer too, or written values no longer read back.
 */
#include "spec/objects/value_forms.h"

#include <array>
#include <utility>

#include "base/json/value.h"
#include "base/text/quote.h"

namespace tav::spec {
namespace {

constexpr std::string_view kParamRefMessage = R"(expected a string or { param = "<name>", format = "…{}…" })";
constexpr std::string_view kFileContentMessage = R"(a file is { text = "…" } or { base64 = "…" })";
constexpr std::string_view kTestSecretMessage =
    R"(a secret is { secretRef = "<Secret>" } or { required = true })";
constexpr std::string_view kEvidenceMessage = R"(evidence is "off", "failure", "trace" or "always")";

// Indexed by the numeric value of `EvidenceMode`, so the order must match the enumerators: "trace"
// is at 2, as is `Trace`. Lookups in both directions rely on this.
constexpr std::array<std::string_view, 4> kEvidenceNames = {"off", "failure", "trace", "always"};

// The single member of a one-member table, or null when `value` is not such a table.
const json::Value::object_t::value_type* single_member(const json::Value& value) {
  if (!value.is_object() || value.size() != 1) return nullptr;
  // The size test above guarantees that `begin()` can be dereferenced. The pointer refers into
  // `value` and lives no longer than it.
  return &*value.get_ref<const json::Value::object_t&>().begin();
}

// Reads a whole value with `deserialize` and reports its message at the current place.
template <typename T>
bool read_whole(json::Input& in, T& out, Result<T> (*deserialize)(const json::Value&)) {
  json::Value value;
  if (!in.take_any(value)) return false;
  Result<T> result = deserialize(value);
  if (!result) return in.fail(result.error().text());
  // Assigned only after success, so a rejected value leaves `out` as it was.
  out = std::move(result).value();
  return true;
}

}  // namespace

Result<ParamRef> deserialize_param_ref(const json::Value& value) {
  // A string is taken literally whatever it contains, so "{}" in it has no special role here.
  if (value.is_string()) return ParamRef::literal(value.get<std::string>());
  if (!value.is_object()) return Error(std::string(kParamRefMessage));
  ParamReference reference;
  // A flag rather than a test for an empty name, because `param = ""` is accepted here while a
  // table holding only `format` is not.
  bool has_param = false;
  for (const auto& [key, member] : value.get_ref<const json::Value::object_t&>()) {
    // Runs before the key is looked at, so a non-string member fails under any key.
    if (!member.is_string()) return Error(std::string(kParamRefMessage));
    if (key == "param") {
      reference.param = member.get<std::string>();
      has_param = true;
    } else if (key == "format") {
      reference.format = member.get<std::string>();
    } else {
      return Error(std::string(kParamRefMessage));
    }
  }
  if (!has_param) return Error(std::string(kParamRefMessage));
  return ParamRef{std::move(reference)};
}

json::Value serialize_param_ref(const ParamRef& ref) { return json::to_value(ref); }

Result<FileContent> deserialize_file_content(const json::Value& value) {
  const auto* member = single_member(value);
  // The null test must come first, since the second half dereferences the pointer.
  if (member == nullptr || !member->second.is_string()) return Error(std::string(kFileContentMessage));
  if (member->first == "text") return FileContent{FileEncoding::Text, member->second.get<std::string>()};
  if (member->first == "base64") return FileContent{FileEncoding::Base64, member->second.get<std::string>()};
  return Error(std::string(kFileContentMessage));
}

json::Value write_file_content(const FileContent& file) { return json::to_value(file); }

Result<TestSecret> deserialize_test_secret(const json::Value& value) {
  const auto* member = single_member(value);
  if (member == nullptr) return Error(std::string(kTestSecretMessage));
  const auto& [key, entry] = *member;
  // Key and type are tested together, so `{ secretRef = 5 }` falls through to the shared message
  // at the end.
  if (key == "secretRef" && entry.is_string()) return TestSecret::reference(entry.get<std::string>());
  // `{ required = false }` is refused, as `TestSecret` has no state for it. A table with both keys
  // was already refused by `single_member`, which wants exactly one.
  if (key == "required" && entry.is_boolean() && entry.get<bool>()) return TestSecret::required();
  return Error(std::string(kTestSecretMessage));
}

json::Value write_test_secret(const TestSecret& secret) { return json::to_value(secret); }

Result<EvidenceMode> evidence_mode_from_name(std::string_view text) {
  for (std::size_t index = 0; index < kEvidenceNames.size(); ++index) {
    // The position found is the mode itself: "always" matches at index 3 and becomes `Always`.
    if (kEvidenceNames[index] == text) return static_cast<EvidenceMode>(index);
  }
  return make_error(R"(evidence {} is not "off", "failure", "trace" or "always")", text::quoted(text));
}

// Two messages are possible: a non-string gets the general one, while a string that names no mode
// gets the one from `evidence_mode_from_name`, which quotes it.
Result<EvidenceMode> deserialize_evidence_mode(const json::Value& value) {
  if (!value.is_string()) return Error(std::string(kEvidenceMessage));
  return evidence_mode_from_name(value.get_ref<const std::string&>());
}

// The view refers to a constant with static lifetime, so callers may keep it. `mode` must be one
// of the four enumerators, because the index is not checked.
std::string_view evidence_mode_name(EvidenceMode mode) {
  return kEvidenceNames[static_cast<std::size_t>(mode)];
}

json::Value write_evidence_mode(EvidenceMode mode) {
  return json::Value(std::string(evidence_mode_name(mode)));
}

}  // namespace tav::spec

namespace tav::json {

bool Form<spec::ParamRef>::read(Input& in, spec::ParamRef& out) {
  return spec::read_whole(in, out, &spec::deserialize_param_ref);
}

void Form<spec::ParamRef>::write(Output& out, const spec::ParamRef& value) {
  // Literals must leave here, since `reference()` throws when the variant holds a string.
  if (value.is_literal()) return out.write_string(value.text());
  const spec::ParamReference& reference = value.reference();
  out.begin_object();
  out.write_key("param");
  out.write_string(reference.param);
  // Tests presence, not content: an empty `format` is still written and so survives a round trip.
  if (reference.format) {
    out.write_key("format");
    out.write_string(*reference.format);
  }
  out.end_object();
}

bool Form<spec::FileContent>::read(Input& in, spec::FileContent& out) {
  return spec::read_whole(in, out, &spec::deserialize_file_content);
}

void Form<spec::FileContent>::write(Output& out, const spec::FileContent& value) {
  out.begin_object();
  out.write_key(value.encoding == spec::FileEncoding::Base64 ? "base64" : "text");
  out.write_string(value.content);
  out.end_object();
}

bool Form<spec::TestSecret>::read(Input& in, spec::TestSecret& out) {
  return spec::read_whole(in, out, &spec::deserialize_test_secret);
}

void Form<spec::TestSecret>::write(Output& out, const spec::TestSecret& value) {
  out.begin_object();
  // An empty but present name is still written as `secretRef`; only an absent one means
  // `required`.
  if (value.secret_ref) {
    out.write_key("secretRef");
    out.write_string(*value.secret_ref);
  } else {
    out.write_key("required");
    out.write_bool(true);
  }
  out.end_object();
}

bool Form<spec::EvidenceMode>::read(Input& in, spec::EvidenceMode& out) {
  return spec::read_whole(in, out, &spec::deserialize_evidence_mode);
}

void Form<spec::EvidenceMode>::write(Output& out, const spec::EvidenceMode& value) {
  out.write_string(spec::evidence_mode_name(value));
}

}  // namespace tav::json
