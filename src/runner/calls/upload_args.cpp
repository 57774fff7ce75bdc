/*
 * Checks the script's upload and dialog arguments and turns them into the page's own types. An
 * upload list is read element by element: a string is looked up among the test's files, an object
 * goes through `read_upload_entry`, and both end in one result with distinct names. Dialog answers
 * are checked in full before the page's event log is touched, so a refused call leaves the earlier
 * rule in force. The reset writes a default rule into that same event log.
 */
#include "runner/calls/upload_args.h"

#include <utility>

#include "base/text/quote.h"
#include "fmt/format.h"
#include "runner/page/event_log.h"
#include "runner/page/test_context.h"
#include "spec/rules/file_content.h"
#include "spec/rules/text_checks.h"

namespace tav::runner::calls {
namespace {

constexpr std::string_view kUploadUsage =
    "upload takes a name of the test's files, { name, text } or { name, base64 }, or an array of them ([] "
    "clears "
    "the input)";
constexpr std::string_view kDialogUsage =
    "answerDialogs takes { accept: true } or { accept: false }, and for prompts { accept: true, text: "
    "\"\u2026\" }";

api::StepError refuse_upload(std::string message) { return api::StepError::error(std::move(message)); }

bool is_secret_handle(const json::Value& value) { return value.is_object() && value.contains("secret"); }

// Gives the decoded bytes of a file; a decoding failure is returned with the file's name in front,
// so that a list of several shows which one failed.
api::StepResult<std::string> file_bytes(std::string_view name, const spec::FileContent& content) {
  auto bytes = spec::file_content_bytes(content);
  if (!bytes) return refuse_upload(fmt::format("{}: {}", name, bytes.error().text()));
  return std::string(bytes.value().begin(), bytes.value().end());
}

}  // namespace

api::StepResult<page::UploadFile> read_upload_entry(const json::Value& entry) {
  // Unknown fields are refused first, so a misspelt `text` is named itself instead of being
  // reported as missing content.
  for (const auto& [key, value] : entry.items()) {
    if (key != "name" && key != "text" && key != "base64") {
      return refuse_upload(fmt::format("unknown field {}: {}", text::quoted(key), kUploadUsage));
    }
  }
  const auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) {
    return refuse_upload(fmt::format("a file the script makes needs a name: {}", kUploadUsage));
  }
  page::UploadFile file{name->get<std::string>(), {}};
  if (auto fault = spec::check_file_name(file.name)) return refuse_upload(std::move(*fault));
  const auto text = entry.find("text");
  const auto base64 = entry.find("base64");
  // Each accepting branch requires that the other field is absent, even as null. An entry with
  // both `text` and `base64` thus falls through to the last refusal. An empty string is valid
  // content.
  if (text != entry.end() && base64 == entry.end() && text->is_string()) {
    file.content = text->get<std::string>();
    return file;
  }
  // A secret handle in `text` gets its own message; in `base64` it ends in the general one.
  if (text != entry.end() && base64 == entry.end() && is_secret_handle(*text)) {
    return refuse_upload(fmt::format("{}: a file's content is a plain string, never a secret", file.name));
  }
  if (base64 != entry.end() && text == entry.end() && base64->is_string()) {
    TAV_TRY(file.content,
            file_bytes(file.name, spec::FileContent{spec::FileEncoding::Base64, base64->get<std::string>()}));
    return file;
  }
  return refuse_upload(fmt::format("{}: a file has a text or a base64 string, one of them", file.name));
}

api::StepResult<std::vector<page::UploadFile>> parse_upload_files(const RunState& state,
                                                                  const json::Value& files) {
  // Null means that the argument was left out and is refused, unlike [], which passes the loop
  // untouched and returns an empty list.
  if (files.is_null()) return refuse_upload(std::string(kUploadUsage));
  // A single name or object is wrapped as a list of one, so the loop handles one shape.
  json::Value list = files.is_array() ? files : json::Value::array({files});
  std::vector<page::UploadFile> result;
  // Counts only the content the script makes, base64 by its decoded size; the test's own files are
  // not charged.
  std::uint64_t made_bytes = 0;
  for (const json::Value& element : list) {
    page::UploadFile file;
    if (element.is_string()) {
      const auto& name = element.get_ref<const std::string&>();
      const auto found = state.input.files.find(name);
      if (found == state.input.files.end())
        return refuse_upload(text::quoted(name) + " is not one of the test's files");
      file.name = name;
      TAV_TRY(file.content, file_bytes(name, found->second));
    } else if (element.is_object()) {
      TAV_TRY(file, read_upload_entry(element));
      made_bytes += file.content.size();
    } else {
      return refuse_upload(std::string(kUploadUsage));
    }
    // Compares names across both kinds: the test's file "a.txt" and a made { name: "a.txt" }
    // cannot go together.
    for (const page::UploadFile& earlier : result) {
      if (earlier.name == file.name) return refuse_upload("two files named " + text::quoted(file.name));
    }
    result.push_back(std::move(file));
  }
  // The sum counts, not the single file: two texts of 600000 bytes make 1200000, above the limit
  // of 1048576, and are refused. Exactly 1048576 is accepted.
  if (made_bytes > kMaxMadeUploadBytes) {
    return refuse_upload(
        fmt::format("bounds: the files a script makes are at most 1 MiB per upload ({} bytes)", made_bytes));
  }
  return result;
}

api::StepResult<void> parse_dialog_answers(RunState& state, const json::Value& answer) {
  if (state.browser == nullptr || !state.surface->is_browser()) {
    return refuse_upload("app.answerDialogs is for browser tests");
  }
  if (!answer.is_object()) return refuse_upload(std::string(kDialogUsage));
  for (const auto& [key, value] : answer.items()) {
    if (key != "accept" && key != "text") {
      return refuse_upload(fmt::format("unknown field {}: {}", text::quoted(key), kDialogUsage));
    }
  }
  const auto accept = answer.find("accept");
  if (accept == answer.end() || !accept->is_boolean()) return refuse_upload(std::string(kDialogUsage));
  page::DialogAnswers rule;
  rule.accept = accept->get<bool>();
  // A null `text` counts as left out, and a text is accepted with `accept: false` as well.
  if (const auto text = answer.find("text"); text != answer.end() && !text->is_null()) {
    if (text->is_string()) {
      rule.text = text->get<std::string>();
    } else if (is_secret_handle(*text)) {
      return refuse_upload("a prompt's text is a plain string, never a secret");
    } else {
      return refuse_upload(std::string(kDialogUsage));
    }
  }
  if (state.browser->events) set_dialog_answers(*state.browser->events, std::move(rule));
  // Only `accept` reaches the trace, since the prompt's text must stay out of it.
  state.details.arg = json::Value{{"accept", accept->get<bool>()}};
  return ok();
}

// Does nothing on a desktop run or when the browser context has no event log.
void reset_dialog_answers(RunState& state) {
  if (state.browser == nullptr || !state.browser->events) return;
  page::set_dialog_answers(*state.browser->events, page::DialogAnswers{});
}

}  // namespace tav::runner::calls
