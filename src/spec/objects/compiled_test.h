// The compiled test: everything a runner needs for one run of a test, as the test server delivers
// it inside a dispatched case and inside each monitor of the applied configuration, and as an
// exploration trial run carries it. Every run is prepared from this record.
//
// Reading (the record kit's `json::read_text<TavolinAgentTest>` for wire text, with
// "… at line L column C"; `json::read_value<TavolinAgentTest>` for a parsed request body): the
// object form, or the array form in declaration order (8 to 11 values: `script_hash` is the
// eighth and required). Keys are the server protocol's snake_case names, matched exactly; a key
// the record does not know is skipped unchecked, so a newer server can add members, while a known
// key given twice in wire text is refused. `browser`, `desktop` and `environment` read null as
// absent; `secrets`, `params` and `files` refuse null. Only the shape is checked: `timeout` stays
// the text given (the run preparation parses it), and `browser` and `desktop` stay the JSON values
// given, whatever they hold, until a run is prepared and reads them as `Browser`
// (browser_section.h) or `Desktop` (`json::read_value<Desktop>`).
//
// Writing (`json::write_compact`, `json::write_pretty`, or nested in an enclosing record's text):
// members in declaration order; `browser`, `desktop` and `environment` left out when absent,
// `secrets`, `params` and `files` when empty; `evidence` always, so a record read without it is
// written with "failure". Maps are written in byte order of their keys, each file as
// {"text": …} or {"base64": …}. A written record reads back to an equal one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "spec/objects/test.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

// The desktop section of a compiled test: the app the run starts, its arguments and the hosts the
// test may reach. Keys are camelCase and stray keys are refused; the runner never writes it.
struct Desktop {
  std::string app;
  std::vector<std::string> args;
  std::vector<std::string> allow_hosts;
  friend bool operator==(const Desktop&, const Desktop&) = default;
};

struct TavolinAgentTest {
  std::string name;
  std::string timeout;                 // a duration text, parsed when a run is prepared
  std::optional<json::Value> browser;  // kept as delivered; read as a `Browser` for a run
  std::optional<json::Value> desktop;  // kept as delivered; read as a `Desktop` for a run
  // The name the test uses for a secret -> the delivered secret's name (possibly with "@v<n>").
  std::map<std::string, std::string> secrets;
  EvidenceMode evidence = EvidenceMode::Failure;
  std::string script;
  std::string script_hash;                    // identifies the script; carried into the run unchanged
  std::map<std::string, json::Value> params;  // parameter values by name
  std::optional<std::string> environment;
  std::map<std::string, FileContent> files;  // by file name; base64 stays undecoded
  friend bool operator==(const TavolinAgentTest&, const TavolinAgentTest&) = default;
};

// Carries a Test document's files and evidence mode into a compiled test, as the server does when
// it compiles one: every entry under its file name with the same alternative and the same string
// (a base64 text is not decoded, so one that would not decode still fails only when its bytes are
// asked for), and the same mode. Replaces whatever `compiled` held there; never fails.
void compile_files_and_evidence(const Test& test, TavolinAgentTest& compiled);

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Desktop> {
  using T = spec::Desktop;
  static constexpr std::string_view name = "Desktop";
  static constexpr RecordOptions options{.refuse_unknown = true};
  static constexpr auto members = std::tuple{
      required("app", &T::app),
      defaulted("args", &T::args),
      defaulted("allowHosts", &T::allow_hosts),
  };
};

template <>
struct tav::json::Record<tav::spec::TavolinAgentTest> {
  using T = spec::TavolinAgentTest;
  static constexpr std::string_view name = "TavolinAgentTest";
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("timeout", &T::timeout),
      optional("browser", &T::browser).omit_if_none(),
      optional("desktop", &T::desktop).omit_if_none(),
      defaulted("secrets", &T::secrets).omit_if_empty(),
      defaulted("evidence", &T::evidence),
      required("script", &T::script),
      required("script_hash", &T::script_hash),
      defaulted("params", &T::params).omit_if_empty(),
      optional("environment", &T::environment).omit_if_none(),
      defaulted("files", &T::files).omit_if_empty(),
  };
};
