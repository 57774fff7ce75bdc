#include "desktop/worker/serve.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "desktop/element/client.h"
#include "desktop/protocol/line_values.h"
#include "desktop/protocol/request.h"
#include "desktop/worker/app_control.h"
#include "desktop/worker/dispatch.h"
#include "platform/app_jobs.h"
#include "platform/cleanup_desktop.h"
#include "platform/input_device.h"
#include "platform/processes.h"
#include "platform/sap_scripting.h"
#include "platform/screen_capture.h"
#include "platform/text_recognizer.h"
#include "platform/worker_process.h"

namespace tav::desktop::worker {
namespace {

constexpr std::size_t kAnswerCapacity = 128;

bool texts_are_utf8(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::string:
      return text::is_valid_utf8(value.get_ref<const std::string&>());
    case json::Value::value_t::array:
      for (const json::Value& element : value) {
        if (!texts_are_utf8(element)) return false;
      }
      return true;
    case json::Value::value_t::object:
      for (const auto& [name, member] : value.items()) {
        if (!text::is_valid_utf8(name) || !texts_are_utf8(member)) return false;
      }
      return true;
    default:
      return true;
  }
}

enum class LineRead : std::uint8_t { Line, Overlong, End };

// One line without its line feed; a line over the bound is read to its end and dropped.
LineRead read_request_line(std::istream& in, std::string& line) {
  line.clear();
  bool overlong = false;
  bool any = false;
  std::streambuf* buffer = in.rdbuf();
  while (true) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (!any) return LineRead::End;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxRequestLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      overlong = true;
    }
  }
  if (overlong) return LineRead::Overlong;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineRead::Line;
}

}  // namespace

std::string answer_line(std::uint64_t id, const WorkerOutcome<json::Value>& outcome) {
  protocol::Response response{.id = id, .ok = std::nullopt, .err = std::nullopt};
  if (outcome && !texts_are_utf8(outcome.value())) {
    response.err = protocol::Failure{protocol::FailureKind::Error,
                                     "the answer cannot be written: a text in it is not valid UTF-8"};
  } else if (outcome) {
    response.ok = outcome.value();
  } else {
    response.err = outcome.error();
  }
  std::string buffer;
  buffer.reserve(kAnswerCapacity);
  protocol::serialize_response(response, buffer);
  return buffer;
}

namespace {

// One request's outcome. An exception that the op throws (a library's check, a failed allocation)
// ended the request loop, and the worker with every desktop run on it: it fails that request only.
WorkerOutcome<json::Value> dispatch_guarded(WorkerContext& worker, const protocol::Op& op) {
  std::string failure;
  try {
    return dispatch_op(worker, op);
  } catch (const std::exception& exception) {
    failure = exception.what();
  } catch (...) {
    failure = "an exception of unknown type";
  }
  return protocol::Failure{protocol::FailureKind::Error,
                           fmt::format("the worker failed at {}: {}", protocol::op_name(op), failure)};
}

// The answer line (without its line feed) to one request line. The line's values are counted before
// it is parsed: a line of many tiny values would cost the worker many times its own length.
std::string serve_request_answer(WorkerContext& worker, std::string_view line) {
  std::string answer;
  if (protocol::line_has_too_many_values(line)) {
    protocol::serialize_response(
        protocol::unreadable_request_response(fmt::format(
            "the line holds more than {} JSON values, the limit of one request", protocol::kMaxLineValues)),
        answer);
    return answer;
  }
  auto request = protocol::deserialize_request(line);
  if (!request) {
    protocol::serialize_response(protocol::unreadable_request_response(request.error().text()), answer);
    return answer;
  }
  return answer_line(request.value().id, dispatch_guarded(worker, request.value().op));
}

}  // namespace

int serve_requests(WorkerContext& worker, std::istream& in, std::ostream& out) {
  std::string line;
  while (true) {
    const LineRead read = read_request_line(in, line);
    if (read == LineRead::End) break;
    std::string answer;
    if (read == LineRead::Overlong) {
      protocol::Response response = protocol::unreadable_request_response(
          fmt::format("the line is longer than {} bytes", kMaxRequestLineBytes));
      protocol::serialize_response(response, answer);
    } else {
      // A line that is not UTF-8 ends the input, as a broken stream does.
      if (!text::is_valid_utf8(line)) break;
      if (text::trim_white_space(line).empty()) continue;
      answer = serve_request_answer(worker, line);
    }
    answer.push_back('\n');
    out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
    out.flush();
    if (!out) break;
  }
  close_app(worker);
  return 0;
}

LineSink standard_error_lines() {
  // The tray thread writes state lines while the request loop writes its own: one line at a time.
  auto mutex = std::make_shared<std::mutex>();
  return [mutex](std::string_view line) {
    const std::lock_guard lock(*mutex);
    std::string whole(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
  };
}

int run_worker(bool paired) {
  platform::prepare_worker_process();
  const LineSink errors = standard_error_lines();
  platform::WorkerDesktop& desktop = platform::system_worker_desktop();
  platform::TrayWindow& tray = platform::system_tray_window();
  const time::Clock& clock = time::system_clock();
  WorkerSignals signals(desktop, clock, tray, errors, paired);
  if (!tray.start(signals)) {
    errors("desktop worker: the tray thread cannot be started");
    return 1;
  }
  // The one UI Automation client of the worker's life, on this thread (COM is set up above).
  auto automation = uia::uia_new();
  if (!automation) {
    errors(fmt::format("desktop worker: {}", automation.error().text));
    return 1;
  }
  InstalledApps installed(platform::system_app_sources(), clock);
  const std::shared_ptr<platform::SapScripting> sap = platform::system_sap_scripting();
  WorkerContext worker{desktop,
                       clock,
                       platform::system_process_table(),
                       platform::system_app_sources(),
                       installed,
                       signals,
                       WorkerFacilities{platform::system_input_device(), platform::system_screen_capture(),
                                        platform::system_text_recognizer(), *sap,
                                        platform::system_cleanup_desktop(), platform::system_app_jobs()},
                       uia::UiaClient(std::move(automation).value()),
                       errors,
                       WorkerState{}};
  const int code = serve_requests(worker, std::cin, std::cout);
  tray.destroy();
  return code;
}

}  // namespace tav::desktop::worker
