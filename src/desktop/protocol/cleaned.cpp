/*
 * Turns the worker's cleanup answer into text for people. `left_after_cleanup` decodes an answer
 * and yields what stayed unclean, while `cleanup_report_lines` takes a record already decoded and
 * words what was done. The two cover different members, so a caller that wants the whole picture
 * needs both.
 */
#include "desktop/protocol/cleaned.h"

#include "base/json/value.h"
#include "desktop/protocol/answer.h"

namespace tav::desktop::protocol {

std::vector<std::string> left_after_cleanup(const json::Value& answer) {
  Result<Cleaned> report = decode_answer<Cleaned>(answer);
  // A failed decode gives a non-empty list, so a caller that tests for emptiness does not take an
  // unreadable answer for a clean desktop.
  if (!report) return {"the cleanup report could not be read: " + report.error().text()};
  return std::move(report).value().left;
}

std::vector<std::string> uac_failure_lines(std::vector<std::string> reasons) {
  for (std::string& reason : reasons) reason.insert(0, "the UAC prompt ");
  return reasons;
}

namespace {

// "<n> <noun>: <first 20 items>[ and <n - 20> more]".
std::string report_count_phrase(const std::vector<std::string>& items, std::string_view singular,
                                std::string_view plural) {
  constexpr std::size_t kShownItems = 20;
  std::string phrase = std::to_string(items.size());
  phrase += ' ';
  phrase += items.size() == 1 ? singular : plural;
  phrase += ": ";
  for (std::size_t index = 0; index < items.size() && index < kShownItems; ++index) {
    if (index > 0) phrase += ", ";
    phrase += items[index];
  }
  // With 23 items the loop shows 20 and this adds " and 3 more"; with exactly 20 nothing is added.
  if (items.size() > kShownItems) phrase += " and " + std::to_string(items.size() - kShownItems) + " more";
  return phrase;
}

std::string report_joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

}  // namespace

std::vector<std::string> cleanup_report_lines(const Cleaned& cleaned, bool after_run) {
  std::vector<std::string> lines;
  if (!cleaned.ended.empty()) {
    lines.push_back("ended " + (after_run ? report_count_phrase(cleaned.ended, "process the run left",
                                                                "processes the run left")
                                          : report_count_phrase(cleaned.ended, "process left on the desktop",
                                                                "processes left on the desktop")));
  }
  if (!cleaned.closed.empty())
    lines.push_back("closed " + report_count_phrase(cleaned.closed, "window", "windows"));
  // `history` is tested first, so a record with both flags set gives one line, not two.
  if (cleaned.history) {
    lines.emplace_back("emptied the clipboard and its history");
  } else if (cleaned.clipboard) {
    lines.emplace_back("emptied the clipboard");
  }
  if (!cleaned.released.empty()) lines.push_back("released " + report_joined(cleaned.released));
  if (!cleaned.toggled.empty()) lines.push_back("set " + report_joined(cleaned.toggled));
  if (cleaned.layout) lines.push_back("switched the keyboard layout back to " + *cleaned.layout);
  if (!cleaned.unloaded.empty())
    lines.push_back("unloaded the keyboard layouts " + report_joined(cleaned.unloaded));
  // Entries of `kept` are whole lines already and go in unchanged. `left` and `ms` give no line
  // here.
  lines.insert(lines.end(), cleaned.kept.begin(), cleaned.kept.end());
  return lines;
}

}  // namespace tav::desktop::protocol
