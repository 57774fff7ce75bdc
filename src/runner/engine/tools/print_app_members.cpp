// Build-time program: writes the script prelude (argument 2) from its source (argument 1), with the
// marker line replaced by the members of `app`, one per row of the table of app operations.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "runner/api/app_operations.h"

namespace {

// The four leading spaces belong to the marker, so a match covers its line from the first column.
constexpr std::string_view kMembersMarker = "    // @app-members@";

// A row with its own body is written with that body as it stands; otherwise a forwarding body is
// built. Name `f`, params `a, b`, call args `a` and `returns` set give `f(a, b) { return call('f',
// [a]); },` on one indented line.
std::string app_members() {
  std::ostringstream out;
  for (const tav::runner::api::AppOperation& op : tav::runner::api::kAppOperations) {
    out << "    " << op.name << '(' << op.params << ") ";
    if (!op.body.empty()) {
      out << op.body;
    } else {
      out << "{ " << (op.returns ? "return " : "") << "call('" << op.name << "', [" << op.call_args
          << "]); }";
    }
    out << ",\n";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: print_app_members <prelude source> <prelude output>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "print_app_members: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::size_t at = source.find(kMembersMarker);
  // Only the first match counts. A marker indented deeper is found after its extra spaces instead
  // of after a newline, and is refused.
  if (at == std::string::npos || (at > 0 && source[at - 1] != '\n')) {
    std::fprintf(stderr, "print_app_members: %s has no line starting with the members marker\n", argv[1]);
    return 1;
  }
  const std::size_t line_end = source.find('\n', at);
  if (line_end == std::string::npos) {
    std::fprintf(stderr, "print_app_members: the members marker of %s ends no line\n", argv[1]);
    return 1;
  }
  // The rest of the marker's line goes with it, newline included; each generated row brings its
  // own newline.
  const std::string prelude = source.substr(0, at) + app_members() + source.substr(line_end + 1);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << prelude;
  // Closing flushes the buffered text, so a write that fails late still shows in the state tested
  // next.
  out.close();
  if (!out) {
    std::fprintf(stderr, "print_app_members: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
