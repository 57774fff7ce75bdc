// Reading the resource usage database (SRUM) of Windows: copy SRUDB.dat and its logs out of the
// folder the system keeps open with esentutl, open the copy read-only (repairing it once with
// esentutl when it does not open), read the application id map and the app timeline, and group
// the rows into hourly product buckets.
//
// Runs on the calling thread and blocks it for the whole copy and read. The working directory
// belongs to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/usage/ese.h"
#include "agent/usage/matching.h"
#include "agent/usage/totals.h"
#include "base/error.h"
#include "platform/ese_api.h"
#include "platform/srum_files.h"

namespace tav::agent::usage {

// The app timeline table.
inline constexpr std::string_view kAppTimelineTable = "{5C8CF1C7-7257-4F13-B223-970EF5939312}";
inline constexpr std::string_view kIdMapTable = "SruDbIdMapTable";

// Runs esentutl with `args`. A run that ends with another exit code than 0 fails with "esentutl
// <args>: exit code: <code>" (codes with the top bit set in hexadecimal), the hint " — the live
// database can only be copied as LocalSystem" when the output holds "-1032", a line feed and the
// trimmed output.
Result<void> run_esentutl(platform::SrumFiles& files, const std::vector<std::string>& args);

// Copies the database files into `destination`; returns the copy of SRUDB.dat.
Result<std::filesystem::path> copy_srum(platform::SrumFiles& files, const std::filesystem::path& destination);

// Opens the copy (recovering it once), reads it and aggregates it with `matcher`.
Result<std::vector<HourBucket>> read_srum(platform::EseApi& api, platform::SrumFiles& files,
                                          const std::filesystem::path& database,
                                          const std::filesystem::path& working_directory,
                                          const ProductMatcher& matcher);

Result<std::map<std::int64_t, std::string>> read_id_map(platform::EseApi& api, const EseDatabase& database,
                                                        const std::vector<ColumnRef>& columns);

Result<std::vector<SrumRow>> read_app_timeline(platform::EseApi& api, const EseDatabase& database,
                                               const std::vector<ColumnRef>& columns,
                                               const std::map<std::int64_t, std::string>& id_map);

}  // namespace tav::agent::usage
