// Three text rules that kind rules and the script host apply to texts from documents and scripts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tav::spec {

// ASCII alone, whatever the locale: the formats the rules check define their digits and letter
// case so.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// C0 controls (U+0000 to U+001F), DEL and C1 controls (U+0080 to U+009F).
bool is_control_char(char32_t c);

// Whether `text` holds such a character anywhere (invalid UTF-8 is U+FFFD, no control).
bool has_control_char(std::string_view text);

// Nothing when `name` may name a test file (one a test carries or a script makes), otherwise the
// message, the name quoted, for the first rule it breaks:
//   "file name <name> is not 1 to 128 characters"               (scalar values, not bytes)
//   "file name <name> has '<c>', which a file name cannot have"  (controls and / \ : * ? " < > |)
//   "file name <name> starts or ends with a dot or space"
//   "file name <name> has no extension (orders.csv, logo.png)"
//   "file name <name> is reserved on Windows (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9)"
// The last refuses the device names that Windows opens instead of a file, in any case and with any
// extension ("nul.txt", "Com1.log"), since tests run on Windows desktops too.
std::optional<std::string> check_file_name(std::string_view name);

// The host of a URL or host text, as a piece of it (nothing lowered or decoded; possibly empty): a
// text without "://" is the host itself; otherwise the authority after "://" without user
// information and port, an IPv6 address without its brackets.
std::string_view url_host_part(std::string_view text);

// The pieces of `text` between `separator`s, empty ones included ("a..b" gives a, "", b; "" gives
// one empty piece).
std::vector<std::string_view> split_text(std::string_view text, char separator);

// True when every segment is non-empty and only a-z, 0-9 and "_" (true for no segments at all).
bool all_plain_segments(std::span<const std::string_view> segments);

}  // namespace tav::spec
