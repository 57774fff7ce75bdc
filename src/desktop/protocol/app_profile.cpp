/*
 * Reads an app profile through the reader shared by request records, and writes it member by
 * member, leaving out what holds nothing.
 */
#include "desktop/protocol/app_profile.h"

#include "desktop/protocol/request_record_internal.h"

namespace tav::json {

bool Form<desktop::AppProfile>::read(Input& in, desktop::AppProfile& out) {
  return desktop::internal::read_request_record(in, out);
}

void Form<desktop::AppProfile>::write(Output& out, const desktop::AppProfile& profile) {
  out.begin_object();
  out.write_key("app");
  json::write(out, profile.app);
  if (!profile.args.empty()) {
    out.write_key("args");
    json::write(out, profile.args);
  }
  // Tests whether a value is set, not whether it has text: a set but empty directory is still
  // written.
  if (profile.working_dir) {
    out.write_key("working_dir");
    json::write(out, *profile.working_dir);
  }
  if (!profile.accessibility_args.empty()) {
    out.write_key("accessibility_args");
    json::write(out, profile.accessibility_args);
  }
  if (!profile.child_processes.empty()) {
    out.write_key("child_processes");
    json::write(out, profile.child_processes);
  }
  // False is expressed by absence, so the only value written is true.
  if (profile.sap_scripting) {
    out.write_key("sap_scripting");
    out.write_bool(true);
  }
  out.end_object();
}

}  // namespace tav::json
