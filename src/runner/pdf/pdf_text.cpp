/*
 * Turns the raw bytes of a download into clipped, masked text, with most of the code given to
 * PDFs. Data passes through stages that must run in order: a scan fills the object table, object
 * streams add members to it, fonts and CMaps are read from the finished table, and then the pages
 * are interpreted into a collector. When no page has content to interpret, the streams that seem
 * to draw text are read instead. One `WorkBudget` and one `DecodeBudget` are shared along the way.
 * Stages cut short by the budget just return what they have, and `pdf_text` turns the spent budget
 * into an error at the end.
 */
#include "runner/pdf/pdf_text.h"

#include <set>
#include <utility>
#include <vector>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "runner/pdf/internal/content.h"
#include "runner/pdf/internal/fonts.h"
#include "runner/pdf/internal/syntax.h"

namespace tav::runner::pdf {
namespace {

using pdf::ObjectTable;
using pdf::PdfObject;
using pdf::WorkBudget;

constexpr std::string_view kPdfMarker = "%PDF-";
// The marker must start within this many bytes (at offset 1019 at the latest).
constexpr std::size_t kMarkerWindow = 1024;
// Counted after a byte-order mark has been removed. With 17 blanks none are stripped, so the file
// then counts as a PDF only through its name and the wider marker window.
constexpr std::size_t kMaxLeadingBlanks = 16;
constexpr std::int64_t kMaxObjectStreamMembers = 10000;
constexpr std::size_t kMaxPageTreeDepth = 64;
constexpr std::string_view kEndstream = "endstream";
constexpr std::string_view kEndobjText = "endobj";
// The blanks and comments allowed between the numbers and the keyword of an object header.
constexpr std::size_t kMaxHeaderGap = 256;

// The view is cut before the search, so a marker that straddles the end of the window does not
// count.
bool has_marker_near_start(std::string_view bytes) {
  return bytes.substr(0, kMarkerWindow).find(kPdfMarker) != std::string_view::npos;
}

// Folds ASCII capitals only, so the answer does not depend on the locale. The bare name ".pdf"
// qualifies too.
bool ends_with_pdf_extension(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  constexpr std::string_view kExtension = ".pdf";
  for (std::size_t idx = 0; idx < 4; ++idx) {
    char byte = tail[idx];
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    if (byte != kExtension[idx]) return false;
  }
  return true;
}

// Whether an `/Encrypt` entry with a dictionary or a reference stands anywhere in the file.
bool is_encrypted(std::string_view file) {
  constexpr std::string_view kEncrypt = "/Encrypt";
  for (std::size_t found = file.find(kEncrypt); found != std::string_view::npos;
       found = file.find(kEncrypt, found + 1)) {
    const std::size_t after = found + kEncrypt.size();
    // The key must end here: in `/EncryptMetadata` the next byte is `M`, so the search goes on to
    // the next occurrence.
    if (after >= file.size() || !pdf::is_delimiter(static_cast<unsigned char>(file[after]))) continue;
    const std::size_t value = pdf::skip_blanks(file, after);
    // `value` may equal the file size; `compare` accepts that position and sees an empty string,
    // so a key at the very end simply does not match.
    if (file.compare(value, 2, "<<") == 0) return true;
    std::size_t position = value;
    // Moves the captured `position` over a run of digits and tells whether there was one. Used
    // twice, for the object number and the generation of `N G R`; only the presence of the numbers
    // matters here, so their size is not checked.
    const auto skip_digits = [&] {
      const std::size_t start = position;
      while (position < file.size() && pdf::is_digit(static_cast<unsigned char>(file[position]))) ++position;
      return position > start;
    };
    if (!skip_digits()) continue;
    position = pdf::skip_blanks(file, position);
    if (!skip_digits()) continue;
    position = pdf::skip_blanks(file, position);
    if (position < file.size() && file[position] == 'R') return true;
  }
  return false;
}

// Reads the whole file's objects by their headers; charges every scan to the work budget.
class ObjectScanner {
 public:
  ObjectScanner(std::string_view file, WorkBudget& work, pdf::DecodeBudget& decoded)
      : file_(file), work_(work), decode_budget_(decoded) {}

  // Moves the table out, so a scanner serves for one scan. The loop ends because `scan_at` answers
  // with a position beyond the one it was given, or with the file size once the budget is spent.
  ObjectTable scan() {
    work_.charge(file_.size());
    std::size_t position = 0;
    while (position < file_.size() && !work_.is_spent()) position = scan_at(position);
    return std::move(objects_);
  }

 private:
  // Charges the distance the search covered: from `from` to the match, or to the end of the file
  // on a miss. A search from 100 that hits at 350 costs 250. The `min` keeps the subtraction from
  // wrapping should `from` lie past the end.
  std::size_t find_charged(std::string_view what, std::size_t from) {
    const std::size_t found = file_.find(what, from);
    work_.charge((found == std::string_view::npos ? file_.size() : found) - std::min(from, file_.size()));
    return found;
  }

  std::optional<std::size_t> endobj_charged(std::size_t from) {
    const std::optional<std::size_t> found = pdf::find_endobj(file_, from);
    work_.charge(found.value_or(file_.size()) - std::min(from, file_.size()));
    return found;
  }

  // The end of the blanks (and comments) between the parts of an object header, none when they run
  // on for more than `kMaxHeaderGap` bytes. Unbounded, a long comment after every digit would be
  // scanned again from each of them.
  std::optional<std::size_t> header_gap_end(std::size_t position) const {
    // The window is one byte longer than the limit, which tells a gap that just fits from one that
    // goes on: 256 blanks give an `end` of 256 and pass, 257 give 257 and are refused.
    const std::string_view window = file_.substr(position, kMaxHeaderGap + 1);
    const std::size_t end = pdf::skip_blanks(window, 0);
    if (end > kMaxHeaderGap) return std::nullopt;
    return position + end;
  }

  // The position after `N G obj`, when one starts at `position`.
  std::optional<std::size_t> object_header(std::size_t position, std::uint32_t& number) const {
    // `number` is written before the generation and the keyword have been checked, so it means
    // something only when a position is returned. The generation is parsed just to validate the
    // header.
    std::uint64_t value = 0;
    std::size_t end = position;
    // Reads one number at `end` into `value`. It fails without a digit, above the 32-bit range, or
    // when no whitespace follows, so `0obj` is not taken for a generation. Checking the range at
    // each digit also keeps the 64-bit `value` from overflowing on a long run.
    const auto digits = [&] {
      value = 0;
      const std::size_t start = end;
      while (end < file_.size() && pdf::is_digit(static_cast<unsigned char>(file_[end]))) {
        value = value * 10 + static_cast<unsigned>(file_[end] - '0');
        if (value > UINT32_MAX) return false;
        ++end;
      }
      return end > start && end < file_.size() && pdf::is_whitespace(static_cast<unsigned char>(file_[end]));
    };
    if (!digits()) return std::nullopt;
    number = static_cast<std::uint32_t>(value);
    const std::optional<std::size_t> generation = header_gap_end(end);
    if (!generation) return std::nullopt;
    end = *generation;
    if (!digits()) return std::nullopt;
    const std::optional<std::size_t> keyword = header_gap_end(end);
    if (!keyword) return std::nullopt;
    end = *keyword;
    if (file_.compare(end, 3, "obj") != 0) return std::nullopt;
    end += 3;
    // Refuses longer words that merely begin with `obj`; a header that ends the file is accepted.
    if (end < file_.size() && !pdf::is_delimiter(static_cast<unsigned char>(file_[end]))) return std::nullopt;
    return end;
  }

  // Handles one position and returns where to go on. A recorded object is stepped over as a whole,
  // while a failed attempt resumes one byte on or just after `obj`, so headers inside a broken
  // object can still be found.
  std::size_t scan_at(std::size_t position) {
    // A number may start only at the beginning of the file or after a delimiter. Otherwise `12 0
    // obj` could be read again from its second digit as object 2.
    const bool may_start =
        pdf::is_digit(static_cast<unsigned char>(file_[position])) &&
        (position == 0 || pdf::is_delimiter(static_cast<unsigned char>(file_[position - 1])));
    if (!may_start) return position + 1;
    std::uint32_t number = 0;
    const std::optional<std::size_t> after_obj = object_header(position, number);
    if (!after_obj) return position + 1;
    const std::size_t body = pdf::skip_blanks(file_, *after_obj);
    // A comment after a header inside another's comment is scanned again from each: it counts.
    if (!work_.charge(body - *after_obj + 1)) return file_.size();
    if (file_.compare(body, 2, "<<") == 0) return scan_dictionary(number, *after_obj, body);
    // Any other body, such as an array or a number, runs up to `endobj`. Without one its extent is
    // unknown, so nothing is recorded.
    const std::optional<std::size_t> endobj = endobj_charged(body);
    if (!endobj) return *after_obj;
    record(number, PdfObject{std::string(file_.substr(body, *endobj - body)), std::nullopt});
    return *endobj + kEndobjText.size();
  }

  // Reads the dictionary at `body` and the stream that may follow it. An unclosed dictionary, or a
  // stream whose start or end cannot be found, leaves the object unrecorded and resumes at
  // `after_obj`.
  std::size_t scan_dictionary(std::uint32_t number, std::size_t after_obj, std::size_t body) {
    const std::optional<std::size_t> end = pdf::dict_end(file_, body);
    work_.charge(end.value_or(file_.size()) - body);
    if (!end) return after_obj;
    std::string text(file_.substr(body, *end - body));
    const std::size_t next = pdf::skip_blanks(file_, *end);
    if (file_.compare(next, 6, "stream") != 0) {
      const std::optional<std::size_t> endobj = endobj_charged(*end);
      // A complete dictionary is kept even when its `endobj` is missing; the scan then goes on
      // right behind the `>>`.
      record(number, PdfObject{std::move(text), std::nullopt});
      return endobj ? *endobj + kEndobjText.size() : *end;
    }
    std::size_t start = next + 6;
    // The line break after `stream` is not part of the data. CR LF must be tested first, or the LF
    // would be left as the first data byte and upset the decoding.
    if (file_.compare(start, 2, "\r\n") == 0) {
      start += 2;
    } else if (start < file_.size() && (file_[start] == '\n' || file_[start] == '\r')) {
      start += 1;
    } else {
      return after_obj;
    }
    // The declared length is preferred because binary data may itself contain the word
    // "endstream". The search is the fallback for a length that is absent, wrong or an indirect
    // reference.
    std::optional<std::size_t> data_end = declared_end(text, start);
    if (!data_end) {
      const std::size_t found = find_charged(kEndstream, start);
      if (found == std::string_view::npos) return after_obj;
      data_end = found;
    }
    std::optional<std::string> data;
    // Image data is never read for text, so it is left undecoded and spends none of the decode
    // budget. The object is still recorded, as is one whose stream could not be decoded; both
    // simply have no `data`.
    if (!pdf::dict_name_is(text, "Subtype", "Image")) {
      const std::string_view raw = file_.substr(start, *data_end - start);
      work_.charge(raw.size());
      data = pdf::decode_stream(text, raw, decode_budget_);
      if (data) work_.charge(data->size());
    }
    record(number, PdfObject{std::move(text), std::move(data)});
    // The search for `endobj` starts behind the data and its `endstream`, since the same bytes
    // inside a compressed stream would end the object too early.
    const std::size_t endstream = find_charged(kEndstream, *data_end);
    const std::size_t resume =
        endstream == std::string_view::npos ? *data_end : endstream + kEndstream.size();
    const std::optional<std::size_t> endobj = endobj_charged(resume);
    return endobj ? *endobj + kEndobjText.size() : resume;
  }

  // Where a stream's data ends by its `/Length`, when that length lands right before "endstream".
  std::optional<std::size_t> declared_end(std::string_view dict, std::size_t start) const {
    const std::optional<std::int64_t> length = pdf::dict_int(dict, "Length");
    // The length is compared with what is left of the file before it is added to `start`, so a
    // huge value cannot overflow the sum.
    if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > file_.size() - start)
      return std::nullopt;
    const std::size_t end = start + static_cast<std::size_t>(*length);
    // Blanks before the keyword are allowed. With `/Length 5` and the data `hello`, a line feed
    // and `endstream`, the end lands after the `o`, the line feed is skipped and the keyword
    // matches.
    if (file_.compare(pdf::skip_blanks(file_, end), kEndstream.size(), kEndstream) != 0) return std::nullopt;
    return end;
  }

  // Replaces an earlier entry, because updates are appended to a PDF and the later definition is
  // the current one. Members of object streams do the opposite and only fill free numbers.
  void record(std::uint32_t number, PdfObject object) {
    objects_.insert_or_assign(number, std::move(object));
  }

  std::string_view file_;
  WorkBudget& work_;
  pdf::DecodeBudget& decode_budget_;
  ObjectTable objects_;
};

// Adds the members of every object stream whose numbers are not taken yet.
void add_object_stream_members(ObjectTable& objects, WorkBudget& work, pdf::DecodeBudget& decoded) {
  // The stream numbers are gathered before anything is added, so the table is not extended while
  // it is being walked.
  std::vector<std::uint32_t> streams;
  for (const auto& [number, object] : objects) {
    if (object.data && pdf::dict_name_is(object.text, "Type", "ObjStm")) streams.push_back(number);
  }
  for (const std::uint32_t stream_number : streams) {
    if (!work.charge(1)) return;
    const PdfObject& stream = objects.at(stream_number);
    const std::optional<std::int64_t> count = pdf::dict_int(stream.text, "N");
    const std::optional<std::int64_t> first = pdf::dict_int(stream.text, "First");
    const std::string data = *stream.data;  // the table grows below
    if (!count || !first || *count < 0 || *first < 0 || *count > kMaxObjectStreamMembers ||
        static_cast<std::uint64_t>(*first) > data.size()) {
      continue;
    }
    // The first `/First` bytes hold pairs of object number and offset; the offsets count from
    // `/First`, not from the start of the data.
    const std::string_view header = std::string_view(data).substr(0, static_cast<std::size_t>(*first));
    std::vector<std::pair<std::uint32_t, std::uint64_t>> members;
    std::size_t position = 0;
    const auto read_number = [&]() -> std::optional<std::uint64_t> {
      position = pdf::skip_blanks(header, position);
      const std::size_t start = position;
      std::uint64_t value = 0;
      while (position < header.size() && pdf::is_digit(static_cast<unsigned char>(header[position]))) {
        value = value * 10 + static_cast<unsigned>(header[position] - '0');
        if (value > UINT32_MAX) return std::nullopt;
        ++position;
      }
      if (position == start) return std::nullopt;
      return value;
    };
    // Stops at `/N` pairs or at the first number that cannot be read. Complete pairs read until
    // then are still used, and a number without its offset is dropped.
    while (members.size() < static_cast<std::size_t>(*count)) {
      const std::optional<std::uint64_t> number = read_number();
      const std::optional<std::uint64_t> offset = number ? read_number() : std::nullopt;
      if (!offset) break;
      members.emplace_back(static_cast<std::uint32_t>(*number), *offset);
    }
    work.charge(data.size());
    for (std::size_t idx = 0; idx < members.size(); ++idx) {
      // A member ends where the next one begins, the last at the end of the data. With `/First
      // 10`, the header `7 0 8 25` and 60 bytes of data, object 7 is bytes 10 to 35 and object 8
      // is bytes 35 to 60. The 64-bit sums cannot overflow, as offsets fit 32 bits.
      const std::uint64_t start = static_cast<std::uint64_t>(*first) + members[idx].second;
      const std::uint64_t end = idx + 1 < members.size()
                                    ? static_cast<std::uint64_t>(*first) + members[idx + 1].second
                                    : data.size();
      // Skips empty members, offsets that run backwards and ends beyond the data; the `substr`
      // below relies on this check.
      if (start >= end || end > data.size()) continue;
      if (objects.contains(members[idx].first)) continue;
      // Members may overlap: each copy counts, as decoded bytes and as work.
      const std::size_t size = static_cast<std::size_t>(end - start);
      if (!work.charge(size) ||
          size > pdf::kMaxDocumentInflatedBytes - std::min(decoded.inflated, pdf::kMaxDocumentInflatedBytes))
        return;
      decoded.inflated += size;
      objects.emplace(members[idx].first, PdfObject{data.substr(start, end - start), std::nullopt});
    }
  }
}

// Appends the pages below `number` depth first, following `/Kids` in order, which gives reading
// order. `visited` stops cycles and keeps a page listed twice from being read twice. A node that
// is not a `/Page` needs no particular type: its `/Kids` are followed if it has them.
void walk_page_tree(std::uint32_t number, const ObjectTable& objects, std::set<std::uint32_t>& visited,
                    std::vector<std::uint32_t>& pages, std::size_t depth, WorkBudget& work) {
  if (depth > kMaxPageTreeDepth || !work.charge(1) || !visited.insert(number).second) return;
  const auto object = objects.find(number);
  if (object == objects.end()) return;
  if (pdf::dict_name_is(object->second.text, "Type", "Page")) {
    pages.push_back(number);
    return;
  }
  for (const std::uint32_t kid : pdf::dict_refs(object->second.text, "Kids")) {
    walk_page_tree(kid, objects, visited, pages, depth + 1, work);
  }
}

// The object number `key` refers to; a missing key and a direct value both give none.
std::optional<std::uint32_t> referenced(std::string_view text, std::string_view key) {
  const std::optional<std::size_t> found = pdf::dict_get(text, key);
  if (!found) return std::nullopt;
  const auto ref = pdf::parse_ref(text, pdf::skip_blanks(text, *found));
  if (!ref) return std::nullopt;
  return ref->first;
}

// Follows the page tree of the first catalog found. If that yields no page, the objects of type
// `/Page` are taken in number order instead, which may differ from reading order.
std::vector<std::uint32_t> page_list(const ObjectTable& objects, WorkBudget& work) {
  std::vector<std::uint32_t> pages;
  for (const auto& [number, object] : objects) {
    if (!work.charge(1)) return pages;
    if (!pdf::dict_name_is(object.text, "Type", "Catalog")) continue;
    if (const std::optional<std::uint32_t> root = referenced(object.text, "Pages")) {
      std::set<std::uint32_t> visited;
      walk_page_tree(*root, objects, visited, pages, 0, work);
    }
    break;
  }
  if (!pages.empty()) return pages;
  for (const auto& [number, object] : objects) {
    if (!work.charge(1)) break;
    if (pdf::dict_name_is(object.text, "Type", "Page")) pages.push_back(number);
  }
  return pages;
}

// The fonts, forms and CMaps of one document, and the maps every page starts from.
struct DocumentResources {
  pdf::CMapTable cmaps;
  pdf::FontTable fonts;
  pdf::FontMap font_map;
  pdf::XObjectMap xobject_map;
};

// The three passes build on each other: fonts are read with the finished `cmaps`, and the name
// maps are collected with the finished `fonts`. Merging the passes would lose links to objects
// with higher numbers. A spent budget returns the part built so far.
DocumentResources read_resources(const ObjectTable& objects, WorkBudget& work) {
  DocumentResources resources;
  for (const auto& [number, object] : objects) {
    if (!work.charge(1)) return resources;
    if (!object.data) continue;
    const std::string_view data = *object.data;
    // CMaps are recognized by the operators in their data, not by a dictionary entry.
    const bool has_chars = data.size() >= 11 && data.find("beginbfchar") != std::string_view::npos;
    const bool has_ranges = data.size() >= 12 && data.find("beginbfrange") != std::string_view::npos;
    if (!has_chars && !has_ranges) continue;
    pdf::ToUnicodeMap map = pdf::parse_to_unicode(data, work);
    // A map without entries is left out, so its stream is not treated as a CMap by
    // `read_text_streams` either.
    if (!map.entries.empty()) {
      resources.cmaps.emplace(number, std::make_shared<const pdf::ToUnicodeMap>(std::move(map)));
    }
  }
  for (const auto& [number, object] : objects) {
    if (!work.charge(1)) return resources;
    if (pdf::is_font_object(object.text)) {
      resources.fonts.emplace(number, pdf::read_font(object.text, objects, resources.cmaps));
    }
  }
  for (const auto& [number, object] : objects) {
    if (!work.charge(object.text.size() + 1)) return resources;
    pdf::collect_resources(object.text, objects, resources.fonts, resources.font_map, resources.xobject_map);
  }
  return resources;
}

// Collects page texts one line apart until the stop length is reached.
class TextCollector {
 public:
  explicit TextCollector(std::size_t stop_length) : stop_length_(stop_length) {}

  // Empty text adds no separator, so a page that shows nothing leaves no blank line.
  void add(const std::string& text) {
    if (text.empty()) return;
    if (!out_.empty()) out_.push_back('\n');
    out_ += text;
  }
  bool is_full() const { return out_.size() >= stop_length_; }
  // What one more stream may add before the stop length is reached.
  std::size_t room() const { return stop_length_ - std::min(stop_length_, out_.size()); }
  const std::string& text() const { return out_; }

 private:
  std::size_t stop_length_;
  std::string out_;
};

// Reads the pages in order; answers whether any page had content to interpret.
bool read_pages(const ObjectTable& objects, const DocumentResources& resources, TextCollector& collector,
                WorkBudget& work) {
  // Set once a page lists content, even if that content shows no text. `pdf_text` therefore does
  // not fall back to loose streams for a document whose pages are merely blank.
  bool any_read = false;
  for (const std::uint32_t number : page_list(objects, work)) {
    if (collector.is_full() || work.is_spent()) break;
    const auto page = objects.find(number);
    if (page == objects.end()) continue;
    const std::string_view text = page->second.text;
    // Each page starts from copies of the document's maps.
    if (!work.charge(1 + resources.font_map.size() + resources.xobject_map.size())) break;
    pdf::FontMap font_map = resources.font_map;
    pdf::XObjectMap xobject_map = resources.xobject_map;
    // The resources of the direct parent are collected before the page's own. Both go into this
    // page's copies, so they do not leak into the next page.
    if (const std::optional<std::uint32_t> parent = referenced(text, "Parent")) {
      const auto parent_object = objects.find(*parent);
      if (parent_object != objects.end()) {
        pdf::collect_resources(parent_object->second.text, objects, resources.fonts, font_map, xobject_map);
      }
    }
    pdf::collect_resources(text, objects, resources.fonts, font_map, xobject_map);
    std::vector<std::uint32_t> contents = pdf::dict_refs(text, "Contents");
    if (contents.size() == 1) {
      // An indirect array of content streams.
      const auto listed = objects.find(contents.front());
      // An object without stream data whose text opens with `[` is a list of streams, so its
      // references replace the single one. An object that has data is the content itself.
      if (listed != objects.end() && !listed->second.data) {
        const std::string_view listed_text = listed->second.text;
        const std::size_t start = listed_text.find_first_not_of("\t\n\f\r ");
        if (start != std::string_view::npos && listed_text[start] == '[')
          contents = pdf::parse_refs(listed_text);
      }
    }
    if (contents.empty()) continue;
    // The streams of a page are interpreted as one, since a page's content may be split between
    // them. The line feed keeps tokens apart: `ET` at one end and `BT` at the next start would
    // otherwise read as `ETBT`.
    std::string joined;
    for (const std::uint32_t content : contents) {
      const auto stream = objects.find(content);
      if (stream == objects.end() || !stream->second.data) continue;
      // A page may list one stream many times: each copy counts.
      if (!work.charge(stream->second.data->size() + 1)) break;
      if (!joined.empty()) joined.push_back('\n');
      joined += *stream->second.data;
    }
    any_read = true;
    collector.add(pdf::content_text(joined, font_map, xobject_map, objects, 0, work, collector.room()));
  }
  return any_read;
}

// The text of every stream that draws text, for documents whose pages could not be followed.
void read_text_streams(const ObjectTable& objects, const DocumentResources& resources,
                       TextCollector& collector, WorkBudget& work) {
  for (const auto& [number, object] : objects) {
    if (collector.is_full() || !work.charge(1)) break;
    // CMaps and object streams hold data about text rather than drawing it, so both are passed
    // over.
    if (resources.cmaps.contains(number) || !object.data || object.data->size() < 2) continue;
    if (pdf::dict_name_is(object.text, "Subtype", "Image") ||
        pdf::dict_name_is(object.text, "Type", "ObjStm")) {
      continue;
    }
    // `BT` is the operator that opens a text object. Finding the two bytes is just a cheap filter;
    // the interpreter decides what the stream shows.
    if (object.data->find("BT") == std::string::npos) continue;
    collector.add(pdf::content_text(*object.data, resources.font_map, resources.xobject_map, objects, 0, work,
                                    collector.room()));
  }
}

// Lines with their words joined by single spaces, empty lines dropped.
std::string normalize_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The bound is inclusive so that the piece after a final line feed is handled like the others;
  // it is empty and dropped. `a  b`, an empty line and `c` become `a b` and `c` on two lines.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = text::normalize_whitespace(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out.push_back('\n');
      out += line;
    }
    start = end + 1;
  }
  return out;
}

Error time_share_error(std::chrono::steady_clock::duration time_share) {
  // The cast drops fractions: a share of 3 s is reported as 3, one of 1500 ms as 1.
  return make_error(
      "reading the PDF's text took more than {} s, the share of time one document may take; the file is too "
      "complex to read (check it in a PDF viewer, or compare the download by its sha256 instead)",
      std::chrono::duration_cast<std::chrono::seconds>(time_share).count());
}

Error work_limit_error(std::uint64_t limit) {
  return make_error(
      "reading the PDF's text needed more than {} units of work, the limit for one document; the file is "
      "too complex to read (check it in a PDF viewer, or compare the download by its sha256 instead)",
      limit);
}

}  // namespace

bool is_pdf(std::string_view name, std::string_view bytes) {
  std::string_view rest = bytes;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // For input of blanks alone the search finds nothing, and the `min` turns that into the full
  // length, which is valid for `remove_prefix`.
  const std::size_t blanks = std::min(rest.find_first_not_of("\t\n\f\r "), rest.size());
  if (blanks <= kMaxLeadingBlanks) rest.remove_prefix(blanks);
  if (rest.size() >= kPdfMarker.size() && rest.starts_with(kPdfMarker)) return true;
  return ends_with_pdf_extension(name) && bytes.size() >= kPdfMarker.size() && has_marker_near_start(bytes);
}

Result<std::optional<std::string>> pdf_text(std::string_view bytes, std::size_t max_bytes,
                                            std::uint64_t work_limit, const std::atomic<bool>* stop,
                                            std::chrono::steady_clock::duration time_share) {
  // These refusals are an absent result, not an error, and come before any work is counted.
  if (max_bytes == 0 || bytes.size() <= 7 || !has_marker_near_start(bytes))
    return std::optional<std::string>{};
  if (is_encrypted(bytes)) return std::optional<std::string>{};
  WorkBudget work(work_limit, stop, time_share);
  pdf::DecodeBudget decoded;
  ObjectTable objects = ObjectScanner(bytes, work, decoded).scan();
  add_object_stream_members(objects, work, decoded);
  const DocumentResources resources = read_resources(objects, work);
  // Normalizing removes blanks and empty lines, so twice the wanted length is collected to leave
  // enough after it.
  TextCollector collector(2 * max_bytes);
  if (!read_pages(objects, resources, collector, work))
    read_text_streams(objects, resources, collector, work);
  // The order of these checks picks the message. A stop request also marks the budget as spent, so
  // it must be asked about first, and a timeout before the general case. If the work limit was
  // passed as well, `is_timed_out` is false and the limit is reported. In each case the partial
  // text is discarded.
  if (stop != nullptr && stop->load()) return Error("reading the PDF's text was stopped");
  if (work.is_timed_out()) return time_share_error(time_share);
  if (work.is_spent()) return work_limit_error(work.limit());
  std::string text = normalize_lines(collector.text());
  if (text.empty()) return std::optional<std::string>{};
  text.resize(text::clip_bytes(text, max_bytes).size());
  return std::optional<std::string>{std::move(text)};
}

Result<std::optional<std::string>> download_text(std::string_view name, std::string_view bytes,
                                                 const api::SecretMask& mask, const std::atomic<bool>* stop) {
  if (bytes.size() > kMaxDownloadTextInput) return std::optional<std::string>{};
  // Masked before it is cut: a secret across the cut would otherwise keep its head in clear.
  if (is_pdf(name, bytes)) {
    // Asks for text up to the input limit rather than the 64 KiB of a record, so that masking sees
    // the text beyond the final cut.
    TAV_TRY(std::optional<std::string> text, pdf_text(bytes, kMaxDownloadTextInput, kPdfWorkLimit, stop));
    if (!text) return text;
    const std::string masked = mask.mask(*text);
    return std::optional<std::string>{std::string(text::clip_bytes(masked, kMaxDownloadText))};
  }
  // Text files are judged by their bytes alone; the name plays no part. A PDF never gets here, so
  // one without readable text does not have its raw bytes returned instead.
  if (!text::is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos)
    return std::optional<std::string>{};
  const std::string masked = mask.mask(bytes);
  return std::optional<std::string>{std::string(text::clip_bytes(masked, kMaxDownloadText))};
}

}  // namespace tav::runner::pdf
