// The bodies of Pipeline documents (the inputs that a collector layer publishes: source, profile,
// address, sender credentials, who may use it and which agents send to it) and of Attachment
// documents (agents of one kind attached to one published input).
//
// Only the structure is read: input names, the source's form, the URL's scheme, an empty user
// name and which agent kinds may attach are judged by validation. The password is never text in
// a document: it names a Secret object.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/agent_kind.h"
#include "core/selector.h"
#include "spec/objects/enums.h"
#include "spec/objects/object.h"
#include "spec/objects/targets.h"
#include "spec/objects/test.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct PublishedInput {
  std::string source;  // the instance key of a source of the layer
  InputProfile profile = InputProfile::PrometheusRemoteWrite;
  std::string url;
  std::string username;
  SecretRef password;
  UsableBy usable_by;
  core::Selector senders;
  friend bool operator==(const PublishedInput&, const PublishedInput&) = default;
};

struct Pipeline {
  std::string layer;
  std::map<std::string, PublishedInput> inputs;  // by input name; required, may be empty
  friend bool operator==(const Pipeline&, const Pipeline&) = default;
};

struct Attachment {
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::string pipeline;  // a Pipeline object's name
  std::string input;     // an input of that pipeline
  core::Selector selector;
  std::vector<std::string> measurements;  // names or patterns
  bool enabled = false;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::PublishedInput> {
  using T = spec::PublishedInput;
  static constexpr std::string_view name = "PublishedInput";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("source", &T::source),     required("profile", &T::profile),
      required("url", &T::url),           required("username", &T::username),
      required("password", &T::password), defaulted("usableBy", &T::usable_by).omit_if(&spec::names_no_team),
      required("senders", &T::senders),
  };
};

template <>
struct tav::json::Record<tav::spec::Pipeline> {
  using T = spec::Pipeline;
  static constexpr std::string_view name = "Pipeline";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("layer", &T::layer), required("inputs", &T::inputs),  // written also when empty
  };
};

template <>
struct tav::json::Record<tav::spec::Attachment> {
  using T = spec::Attachment;
  static constexpr std::string_view name = "Attachment";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("agentKind", &T::agent_kind).omit_if_default(),  // left out for telegraf
      required("pipeline", &T::pipeline),
      required("input", &T::input),
      required("selector", &T::selector),
      defaulted("measurements", &T::measurements).omit_if_empty(),
      defaulted("enabled", &T::enabled),  // written also when false
  };
};
