// How a desktop app is started: the `AppProfile` record.
//
// Profiles come from the agent configuration (its table of app profiles) and cross the worker
// protocol: the runner registers the whole table on each worker it starts, and a single profile
// can ride on a request that starts an app. This header holds the one record type for both; the
// configuration reader reads its own file format into the same struct.
//
// JSON form (written by the runner, read by the worker): an object with `app` always and every
// other member only when it holds something (a non-empty list, a set `working_dir`, a true
// `sap_scripting`), in declared order. The worker's reading requires `app`, gives the other
// members their defaults, refuses any other member name ("unknown field `x`, expected one of
// `app`, `args`, …"), and also takes the positional form: an array of up to six values in declared
// order ("invalid length 0, expected struct AppProfile with 6 elements" for an empty one,
// "invalid length 7, expected 6 elements in sequence" for one too long).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"

namespace tav::desktop::protocol {

struct AppProfile {
  // The program the worker starts for this app name.
  std::string app;
  // Its command-line arguments.
  std::vector<std::string> args;
  // Where it starts; none: the worker's own current directory.
  std::optional<std::string> working_dir;
  // Arguments that make the app expose its controls to UI Automation, each added only when the
  // command line does not hold it yet.
  std::vector<std::string> accessibility_args;
  // File names of further processes whose windows count as the app's own.
  std::vector<std::string> child_processes;
  // The app is SAP GUI, driven through SAP GUI Scripting.
  bool sap_scripting = false;

  friend bool operator==(const AppProfile&, const AppProfile&) = default;
};

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Record<desktop::protocol::AppProfile> {
  static constexpr std::string_view name = "AppProfile";
  static constexpr RecordOptions options{.refuse_unknown = true,
                                         .overlong_array = OverlongArray::ElementsInSequence};
  static constexpr auto members = std::tuple{
      required("app", &desktop::protocol::AppProfile::app),
      defaulted("args", &desktop::protocol::AppProfile::args).omit_if_empty(),
      optional("working_dir", &desktop::protocol::AppProfile::working_dir).omit_if_none(),
      defaulted("accessibility_args", &desktop::protocol::AppProfile::accessibility_args).omit_if_empty(),
      defaulted("child_processes", &desktop::protocol::AppProfile::child_processes).omit_if_empty(),
      defaulted("sap_scripting", &desktop::protocol::AppProfile::sap_scripting).omit_if_false(),
  };
};

}  // namespace tav::json
