#include "agent/usage/srum.h"

#include <system_error>

#include <fmt/format.h>

#include "base/log/output.h"
#include "base/text/number.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::agent::usage {
namespace {

spdlog::logger& srum_log() {
  static auto& log = log::logger("tav_usage::srum::read");
  return log;
}

// The days between the OLE Automation epoch (1899-12-30) and the Unix epoch.
constexpr double kOleToUnixDays = 25569;
constexpr double kSecondsPerDay = 86400;

// A number column as a signed integer: Int as it is, Float truncated (saturating, NaN as 0).
std::optional<std::int64_t> number(const EseValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* floating = std::get_if<double>(&value))
    return text::saturating_cast<std::int64_t>(*floating);
  return std::nullopt;
}

bool srum_iequals_ascii(std::string_view left, std::string_view right) {
  return ascii_lower(left) == ascii_lower(right);
}

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<void> run_esentutl(platform::SrumFiles& files, const std::vector<std::string>& args) {
  TAV_TRY(const platform::ToolRun run, files.run_esentutl(args));
  if (run.exit_code == 0) return ok();
  const std::string output = text::to_valid_utf8(run.output);
  const std::string status = run.exit_code & 0x80000000U ? fmt::format("exit code: 0x{:x}", run.exit_code)
                                                         : fmt::format("exit code: {}", run.exit_code);
  const std::string_view hint = output.find("-1032") != std::string::npos
                                    ? " \u2014 the live database can only be copied as LocalSystem"
                                    : "";
  return make_error("esentutl {}: {}{}\n{}", fmt::join(args, " "), status, hint,
                    text::trim_white_space(output));
}

Result<std::filesystem::path> copy_srum(platform::SrumFiles& files,
                                        const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::create_directories(destination, error);
  if (error) return make_error("{} (os error {})", error.message(), error.value());
  TAV_TRY(const std::vector<platform::SrumFolderEntry> entries, files.list_folder());
  bool copied = false;
  for (const platform::SrumFolderEntry& entry : entries) {
    if (!entry.name || entry.name->size() <= 2 || !entry.name->starts_with("SRU")) continue;
    const std::string target = utf8_path(destination / std::filesystem::u8path(*entry.name));
    const bool is_database = srum_iequals_ascii(*entry.name, "SRUDB.dat");
    auto run = run_esentutl(files, {"/y", entry.path, "/d", target});
    if (!run) {
      if (is_database) return run.error();
      srum_log().debug("SRUM log not copied file={} error={}", *entry.name, run.error().text());
      continue;
    }
    if (is_database) copied = true;
  }
  if (!copied) return make_error("{} holds no SRUDB.dat", platform::kSrumFolder);
  return destination / "SRUDB.dat";
}

Result<std::map<std::int64_t, std::string>> read_id_map(platform::EseApi& api, const EseDatabase& database,
                                                        const std::vector<ColumnRef>& columns) {
  TAV_TRY(const std::uint64_t table, open_table(api, database, std::string(kIdMapTable)));
  std::map<std::int64_t, std::string> map;
  auto walked = walk_rows(api, database.session, table, [&]() -> Result<void> {
    TAV_TRY(EseValue index, retrieve_column(api, database.session, table, columns[0].id, columns[0].type));
    TAV_TRY(EseValue type, retrieve_column(api, database.session, table, columns[1].id, columns[1].type));
    TAV_TRY(EseValue blob, retrieve_column(api, database.session, table, columns[2].id, columns[2].type));
    const auto key = number(index);
    if (!key) return ok();
    if (number(type) == 3) return ok();
    std::string text;
    if (const auto* value = std::get_if<std::string>(&blob)) {
      text = *value;
    } else if (const auto* bytes = std::get_if<EseBytes>(&blob)) {
      text = decode_ese_text(*bytes);
    } else {
      return ok();
    }
    if (text.empty()) return ok();
    map[*key] = std::move(text);
    return ok();
  });
  (void)api.close_table(database.session, table);
  TAV_TRY(walked);
  return map;
}

Result<std::vector<SrumRow>> read_app_timeline(platform::EseApi& api, const EseDatabase& database,
                                               const std::vector<ColumnRef>& columns,
                                               const std::map<std::int64_t, std::string>& id_map) {
  TAV_TRY(const std::uint64_t table, open_table(api, database, std::string(kAppTimelineTable)));
  std::vector<SrumRow> rows;
  auto walked = walk_rows(api, database.session, table, [&]() -> Result<void> {
    std::array<EseValue, 4> values;
    for (std::size_t index = 0; index < values.size(); ++index) {
      TAV_TRY(values[index],
              retrieve_column(api, database.session, table, columns[index].id, columns[index].type));
    }
    const auto* stamp = std::get_if<EseDateTime>(&values[0]);
    const auto app = number(values[1]);
    const auto focus = number(values[2]);
    if (stamp == nullptr || !app || !focus) return ok();
    auto text = id_map.find(*app);
    if (text == id_map.end()) return ok();
    SrumRow row;
    row.in_focus_s = static_cast<double>(*focus);
    if (const auto input = number(values[3])) row.user_input_s = static_cast<double>(*input);
    row.app = text->second;
    row.timestamp = (stamp->days - kOleToUnixDays) * kSecondsPerDay;
    rows.push_back(std::move(row));
    return ok();
  });
  (void)api.close_table(database.session, table);
  TAV_TRY(walked);
  return rows;
}

Result<std::vector<HourBucket>> read_srum(platform::EseApi& api, platform::SrumFiles& files,
                                          const std::filesystem::path& database,
                                          const std::filesystem::path& working_directory,
                                          const ProductMatcher& matcher) {
  const std::string path = utf8_path(database);
  const std::string directory = utf8_path(working_directory);
  auto opened = open_ese_database(api, path, directory);
  if (!opened) {
    const Error first = opened.error();
    srum_log().debug("SRUM copy not readable, recovering error={}", first.text());
    TAV_TRY(run_esentutl(files, {"/r", "SRU", "/i", "/l", directory, "/s", directory, "/d", directory}));
    opened = open_ese_database(api, path, directory);
    if (!opened) {
      // The second attempt's error is the cause; what is shown is what the first attempt said.
      srum_log().debug("SRUM copy not readable after recovery error={}", opened.error().text());
      return make_error("after recovery (first attempt: {})", first.text());
    }
  }
  const EseDatabase db = opened.value();
  auto read = [&]() -> Result<std::vector<HourBucket>> {
    TAV_TRY(const std::vector<ColumnRef> id_columns,
            column_ids(api, db, std::string(kIdMapTable), {"IdIndex", "IdType", "IdBlob"}));
    for (const ColumnRef& column : id_columns) {
      if (column.found == 0) return make_error("{} lacks IdIndex, IdType or IdBlob", kIdMapTable);
    }
    TAV_TRY(const auto id_map, read_id_map(api, db, id_columns));
    TAV_TRY(const std::vector<ColumnRef> timeline_columns,
            column_ids(api, db, std::string(kAppTimelineTable),
                       {"TimeStamp", "AppId", "InFocusS", "UserInputS"}));
    for (std::size_t index = 0; index < 3; ++index) {
      if (timeline_columns[index].found == 0) {
        return make_error("{} lacks TimeStamp, AppId or InFocusS", kAppTimelineTable);
      }
    }
    if (timeline_columns[3].found == 0) return make_error("{} lacks UserInputS", kAppTimelineTable);
    TAV_TRY(const std::vector<SrumRow> rows, read_app_timeline(api, db, timeline_columns, id_map));
    srum_log().debug("read SRUM app timeline rows={} apps={}", rows.size(), id_map.size());
    return aggregate_srum_hours(rows, matcher);
  };
  auto buckets = read();
  close_ese_database(api, db);
  return buckets;
}

}  // namespace tav::agent::usage
