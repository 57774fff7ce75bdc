// libFuzzer entry point for the desktop worker's request loop: the input is what the runner writes to
// the worker's standard input, served by a worker over scripted fakes (a notepad window to open, with an edit
// field and a button). Properties: no crash; the loop ends; each answer is one line that reads back as an
// answer, and no more answers come than lines went in. Run it with a memory limit (-rss_limit_mb): a line of
// many tiny values must be refused before it is parsed, not take the worker's memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "../worker_fakes.h"
#include "desktop/protocol/response.h"
#include "desktop/worker/serve.h"

namespace tav::desktop::worker {
namespace {

[[noreturn]] void serve_fuzz_fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 200)),
               detail.data());
  std::abort();
}

void serve_fuzz_check(const std::string& input) {
  testing::FakeWorker worker;
  worker.show_window(testing::FakeWorker::notepad_window(10, "Notepad"));
  std::istringstream in(input);
  std::ostringstream out;
  if (serve_requests(worker.context, in, out) != 0) serve_fuzz_fail("the loop did not end with 0", input);
  const std::string answers = out.str();
  if (!answers.empty() && answers.back() != '\n') serve_fuzz_fail("an answer is not a whole line", answers);
  std::size_t lines_in = 1;
  for (const char byte : input) lines_in += byte == '\n' ? 1 : 0;
  std::size_t lines_out = 0;
  std::istringstream read(answers);
  std::string line;
  while (std::getline(read, line)) {
    ++lines_out;
    if (!protocol::deserialize_response(line)) serve_fuzz_fail("an answer does not read back", line);
  }
  if (lines_out > lines_in) serve_fuzz_fail("more answers than request lines", answers);
}

}  // namespace
}  // namespace tav::desktop::worker

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  tav::desktop::worker::serve_fuzz_check(input);
  return 0;
}
