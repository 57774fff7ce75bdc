/*
 * Turns a finished run into one JSON answer. trial_result_json starts from the run's own JSON form
 * and puts the parts built by inline_evidence in as its evidence; inline_evidence sends each
 * snapshot that parses as JSON through snapshot_evidence_text for its outline.
 */
#include "runner/explore/trial_answer.h"

#include "base/encoding.h"
#include "runner/explore/snapshot_text.h"

namespace tav::runner::explore {

std::string snapshot_evidence_text(const json::Value& document) {
  std::string url;
  std::string title;
  if (document.is_object()) {
    if (auto found = document.find("url"); found != document.end() && found->is_string())
      url = found->get<std::string>();
    if (auto found = document.find("title"); found != document.end() && found->is_string())
      title = found->get<std::string>();
  }
  // A missing or non-string url or title stays empty. The title is written as a JSON literal, so a
  // line break in it is escaped and cannot split the line.
  std::string out = "page: " + url + " " + json::write_compact(json::Value(title)) + "\n";
  out += page_list_text(document);
  json::Value tree;
  if (document.is_object()) {
    if (auto found = document.find("tree"); found != document.end()) tree = *found;
  }
  out += ax_tree_roots(tree);
  return out;
}

json::Value inline_evidence(const std::vector<api::Evidence>& evidence) {
  json::Value parts = json::Value::array();
  for (const auto& item : evidence) {
    json::Value part = json::Value::object();
    part["data"] = base64_encode(std::string_view(item.bytes));
    part["kind"] = json::to_value(item.kind);
    part["media_type"] = item.media_type;
    part["part"] = item.part;
    part["step"] = item.step ? json::Value(*item.step) : json::Value();
    if (item.kind == api::EvidenceKind::Snapshot) {
      // Bytes that do not parse leave the part without a text key; the base64 data is there all
      // the same.
      if (auto document = json::parse(item.bytes)) part["text"] = snapshot_evidence_text(document.value());
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

json::Value trial_result_json(const api::RunResult& result) {
  json::Value answer = api::run_result_to_value(result);
  if (!answer.is_object()) answer = json::Value::object();
  answer["evidence"] = inline_evidence(result.evidence);
  return answer;
}

}  // namespace tav::runner::explore
