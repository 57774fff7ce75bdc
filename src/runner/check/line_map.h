// Points a finding about the joined script of a test back at the script its line came from.
//
// A test with TestModules is checked (and run) as one joined script, so a finding such as
// "line 41: fetch is not available in test scripts" names a line the author never wrote. The
// bundle's segments say which source script each joined line belongs to; this rewrites the message
// to name the line within the test's own script, or the module's document and the line within it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "spec/js_module/bundler.h"

namespace tav::runner::check {

// `message` with its leading "line N: " rewritten for the segment that holds joined line N: "line
// M: rest" for the test's own script, "<label> line M: rest" for a TestModule, the label being the
// path of the module's document (its quoted name when it has no path). Unchanged when the message
// does not begin with "line ", a decimal unsigned 32-bit number (a single "+" allowed) and ": ", or
// when no segment holds the line (lines the bundler wrote itself).
std::string map_finding_line(std::string_view message,
                             std::span<const spec::js_module::BundleSegment> segments);

}  // namespace tav::runner::check
