// A resource usage database as the fake engine holds it, built from readable rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agent/usage/ese.h"
#include "agent/usage/srum.h"
#include "platform/fakes/fake_ese.h"
#include "platform/wide_text.h"

namespace tav::agent::usage::testing {

inline std::vector<std::uint8_t> le32(std::int32_t value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

inline std::vector<std::uint8_t> f64(double value) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

inline std::vector<std::uint8_t> utf16(const std::string& text, bool with_nul = true) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : platform::utf8_to_utf16(text)) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (with_nul) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// The OLE Automation date of Unix time `seconds`.
inline double ole_date(double seconds) { return seconds / 86400 + 25569; }

struct IdRow {
  std::int32_t index;
  std::int32_t type;
  std::string blob;
};

struct TimelineRow {
  double unix_time;
  std::int32_t app;
  std::int32_t focus;
  std::optional<std::int32_t> input;
};

inline platform::FakeEseTable id_map_table(const std::vector<IdRow>& rows) {
  platform::FakeEseTable table{
      std::string(kIdMapTable), {{"IdIndex", 1, 4}, {"IdType", 2, 4}, {"IdBlob", 3, 11}}, {}};
  for (const IdRow& row : rows)
    table.rows.push_back({{1, le32(row.index)}, {2, le32(row.type)}, {3, utf16(row.blob)}});
  return table;
}

inline platform::FakeEseTable timeline_table(const std::vector<TimelineRow>& rows) {
  platform::FakeEseTable table{
      std::string(kAppTimelineTable),
      {{"AutoIncId", 1, 4}, {"TimeStamp", 2, 8}, {"AppId", 3, 4}, {"InFocusS", 4, 4}, {"userinputs", 5, 4}},
      {}};
  for (const TimelineRow& row : rows) {
    platform::FakeEseRow data{{2, f64(ole_date(row.unix_time))}, {3, le32(row.app)}, {4, le32(row.focus)}};
    if (row.input) data[5] = le32(*row.input);
    table.rows.push_back(std::move(data));
  }
  return table;
}

}  // namespace tav::agent::usage::testing
