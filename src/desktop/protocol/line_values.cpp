#include "desktop/protocol/line_values.h"

namespace tav::desktop::protocol {

std::size_t line_value_count_at_least(std::string_view line, std::size_t stop_at) {
  // Each value but the first follows a ",", "[" or ":"; a value inside a string does not count.
  std::size_t count = 1;
  bool in_string = false;
  for (std::size_t position = 0; position < line.size() && count < stop_at; ++position) {
    const char byte = line[position];
    if (in_string) {
      if (byte == '\\') {
        ++position;
      } else if (byte == '"') {
        in_string = false;
      }
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == ',' || byte == '[' || byte == ':') {
      ++count;
    }
  }
  return count;
}

bool line_has_too_many_values(std::string_view line) {
  return line_value_count_at_least(line, kMaxLineValues + 1) > kMaxLineValues;
}

}  // namespace tav::desktop::protocol
