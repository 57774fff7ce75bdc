// libFuzzer entry point for the readers of the server's answers. The first byte picks the reader
// ('a' the check-in answer, 'b' a drain notice, 'c' the enrolment answer, 'd' the case poll, 'e'
// the results answer, 'f' the runner configuration, 'g' the exploration poll, 'h' one exploration
// request, 'i' the live acknowledgement, 'j' one live view wish; other bytes wrap around), the rest
// is the body. Properties: no crash, and a body that reads is written compact to a text that the
// same reader reads to the same record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/wire/case_poll.h"
#include "agent/wire/checkin.h"
#include "agent/wire/enroll.h"
#include "agent/wire/explore.h"
#include "agent/wire/live.h"
#include "agent/wire/results.h"
#include "agent/wire/runner_config.h"
#include "base/json/record.h"

namespace tav::agent::wire {
namespace {

template <typename T, Result<T> (*reader)(std::string_view)>
void check_reader(std::string_view body) {
  const Result<T> record = reader(body);
  if (!record) return;
  const std::string text = json::write_compact(record.value());
  const Result<T> again = reader(text);
  if (!again) {
    std::fprintf(stderr, "a written answer does not read back: %s (%s)\n", text.c_str(),
                 again.error().text().c_str());
    std::abort();
  }
  if (!(again.value() == record.value())) {
    std::fprintf(stderr, "a written answer reads back differently: %s\n", text.c_str());
    std::abort();
  }
}

// In the order of the first byte's letters above.
constexpr std::array<void (*)(std::string_view), 10> kReaders = {
    &check_reader<CheckinResponse, &read_checkin_response>,
    &check_reader<Drained, &read_drained>,
    &check_reader<EnrollResponse, &read_enroll_response>,
    &check_reader<CasePoll, &read_case_poll>,
    &check_reader<ResultsResponse, &read_results_response>,
    &check_reader<TavolinAgentConfig, &read_agent_config>,
    &check_reader<ExplorePoll, &read_explore_poll>,
    &check_reader<ExploreRequest, &read_explore_request>,
    &check_reader<LiveAck, &read_live_ack>,
    &check_reader<LiveWatch, &read_live_watch>,
};

int server_answer(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  kReaders[static_cast<std::uint8_t>(data[0] - 'a') % kReaders.size()](input);
  return 0;
}

}  // namespace
}  // namespace tav::agent::wire

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tav::agent::wire::server_answer(data, size);
}
