// The byte-level rules of the PDF reader: character classes, dictionary lookups without a parse
// tree, indirect references, literal and hexadecimal strings, the search for `endobj`, UTF-16, and
// stream decoding under a per-document budget.
//
// Every function reads only the slice it is given and answers with a value: a missing key or an
// undecodable stream is an absent result, never an error. Positions never run past the slice.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::runner::pdf {

// Flate output allowed per stream and per document; a stream without filters is taken up to the
// per-stream size as it is.
inline constexpr std::size_t kMaxStreamBytes = 4194304;
inline constexpr std::size_t kMaxDocumentInflatedBytes = 16777216;

// One indirect object: its text (a dictionary from `<<` to its `>>`, the body of another object, or
// an object-stream member) and its decoded stream data when it has any. Generations are not kept.
struct PdfObject {
  std::string text;
  std::optional<std::string> data;
};

// The objects of one document by number, walked in ascending order.
using ObjectTable = std::map<std::uint32_t, PdfObject>;

// The work one reader call may do in total, in units of roughly one byte looked at, copied or
// decoded; every object visited costs at least one. Crafted files can make the scanner and the
// text interpreter repeat work (unbalanced dictionaries rescanned from every object header, forms
// that call forms many times on each level, object-stream members that overlap); the budget stops
// them. It is spent as well once the call's time share has passed or its caller asks it to stop.
// Once spent it stays spent, and every loop of the reader gives up.
class WorkBudget {
 public:
  explicit WorkBudget(
      std::uint64_t limit, const std::atomic<bool>* stop = nullptr,
      std::chrono::steady_clock::duration time_share = std::chrono::steady_clock::duration::max())
      : limit_(limit),
        stop_(stop),
        deadline_(time_share == std::chrono::steady_clock::duration::max()
                      ? std::chrono::steady_clock::time_point::max()
                      : std::chrono::steady_clock::now() + time_share) {}

  // Counts `units` of work; false once the total has passed the limit, the time share has passed
  // or the caller asked to stop.
  bool charge(std::uint64_t units) {
    used_ = units > limit_ - std::min(used_, limit_) ? limit_ + 1 : used_ + units;
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) stopped_ = true;
    // The clock is read now and then: a charge is often a single byte.
    if (++charges_ % kChargesPerClockRead == 0 && std::chrono::steady_clock::now() >= deadline_)
      timed_out_ = true;
    return !is_spent();
  }
  bool is_spent() const { return used_ > limit_ || stopped_ || timed_out_; }
  bool is_timed_out() const { return timed_out_ && used_ <= limit_; }
  std::uint64_t limit() const { return limit_; }

 private:
  static constexpr std::uint64_t kChargesPerClockRead = 1024;

  std::uint64_t limit_;
  const std::atomic<bool>* stop_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t used_ = 0;
  std::uint64_t charges_ = 0;
  bool stopped_ = false;
  bool timed_out_ = false;
};

// Bytes inflated (and copied out of object streams) so far in one document.
struct DecodeBudget {
  std::size_t inflated = 0;
};

bool is_whitespace(unsigned char byte);
bool is_delimiter(unsigned char byte);
bool is_digit(unsigned char byte);

// The first position at or after `position` that is neither whitespace nor inside a comment.
std::size_t skip_blanks(std::string_view slice, std::size_t position);

// The position just after the `>>` that closes the `<<` at `position`.
std::optional<std::size_t> dict_end(std::string_view slice, std::size_t position);

// The position just after the first top-level name token equal to `key` (without its `/`).
std::optional<std::size_t> dict_get(std::string_view text, std::string_view key);

// Whether the value of `key` is exactly the name `expected` (without its `/`).
bool dict_name_is(std::string_view text, std::string_view key, std::string_view expected);

// The value of `key` when it is a direct integer (an indirect reference is absent).
std::optional<std::int64_t> dict_int(std::string_view text, std::string_view key);

// An indirect reference `N G R` at `position`: its object number and the position after the `R`.
std::optional<std::pair<std::uint32_t, std::size_t>> parse_ref(std::string_view slice, std::size_t position);

// The numbers of the reference, or of the references in the array, that `key` holds.
std::vector<std::uint32_t> dict_refs(std::string_view text, std::string_view key);

// Every indirect reference in `slice`, in order.
std::vector<std::uint32_t> parse_refs(std::string_view slice);

// Every `/Name N G R` entry of a dictionary, in order.
std::vector<std::pair<std::string, std::uint32_t>> dict_name_refs(std::string_view text);

// The bytes of the literal string whose `(` is at `position`; moves `position` past its `)` (or to
// the end of an unterminated string).
std::string parse_literal_string(std::string_view slice, std::size_t& position);

// The bytes of a strict `<hex>` token, absent when anything but hexadecimal digits and whitespace
// stands between the brackets.
std::optional<std::string> parse_hex_token(std::string_view token);

// The bytes of hexadecimal digits up to the first `>` (or the end); other bytes are skipped.
std::string decode_hex_lenient(std::string_view data);

// Pairs hexadecimal digits into bytes, high nibble first; an odd last digit gets a low nibble of 0.
class HexBytes {
 public:
  void add(int nibble);
  std::string finish();

 private:
  std::string out_;
  std::optional<int> high_;
};

// The position of the next free-standing `endobj` at or after `start`.
std::optional<std::size_t> find_endobj(std::string_view file, std::size_t start);

// Big-endian UTF-16 as UTF-8 (one byte alone is Latin-1); unpaired surrogates and NULs are dropped.
std::string decode_utf16be(std::string_view bytes);

// Whether the last character of `text` has the Unicode White_Space property.
bool ends_with_whitespace(std::string_view text);

// `bytes` as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// The decoded bytes of a stream under its `/Filter` (Flate and ASCIIHex only), or absent.
std::optional<std::string> decode_stream(std::string_view dict, std::string_view raw, DecodeBudget& budget);

}  // namespace tav::runner::pdf
