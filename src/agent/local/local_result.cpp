/*
 * Writes a run's evidence and result into a directory, with `write_item` making the folders and
 * `write_file` replacing the file. The sink does this item by item during a run, and
 * `write_local_result` does it afterwards for items not marked `written`. The result file comes
 * last, so a failure on an evidence item leaves no new `result.json`.
 */
#include "agent/local/local_result.h"
#include "base/path_text.h"

#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace tav::agent::local {
namespace {

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return make_error("{}: cannot be written (check that the folder is writable)", path_to_utf8(path));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error that shows only then, such as a full disk, still
  // reaches the check below; the destructor would drop it.
  out.close();
  if (!out) return make_error("{}: writing failed", path_to_utf8(path));
  return ok();
}

Result<void> make_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return make_error("{}: {}", path_to_utf8(path), error.message());
  return ok();
}

Result<void> write_item(const std::filesystem::path& directory, std::string_view part,
                        std::string_view bytes) {
  const std::filesystem::path path = directory / part;
  // For directory "out" and part "a/b.png" this makes "out/a"; folders that already exist are no
  // error.
  if (path.has_parent_path()) {
    TAV_TRY(make_directories(path.parent_path()));
  }
  return write_file(path, bytes);
}

class OutputEvidenceSink final : public runner::run::EvidenceSink {
 public:
  explicit OutputEvidenceSink(std::filesystem::path directory) : directory_(std::move(directory)) {}

  bool write(std::string_view part, std::string_view bytes) override {
    if (failed_) return false;
    failed_ = !write_item(directory_, part, bytes);
    return !failed_;
  }

 private:
  std::filesystem::path directory_;
  bool failed_ = false;
};

}  // namespace

std::shared_ptr<runner::run::EvidenceSink> output_evidence_sink(std::filesystem::path directory) {
  return std::make_shared<OutputEvidenceSink>(std::move(directory));
}

Result<void> write_local_result(const std::filesystem::path& directory,
                                const runner::api::RunResult& result) {
  // Needed even when no item is left to write, because `write_file` makes no folders for
  // `result.json`.
  TAV_TRY(make_directories(directory));
  for (const runner::api::Evidence& item : result.evidence) {
    if (item.written) continue;
    TAV_TRY(write_item(directory, item.part, item.bytes));
  }
  return write_file(directory / "result.json", write_run_result_pretty(result) + "\n");
}

}  // namespace tav::agent::local
