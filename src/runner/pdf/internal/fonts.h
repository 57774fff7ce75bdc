// The font side of PDF text: ToUnicode CMaps, the `/Differences` of simple fonts, the built-in
// single-byte table used when neither applies, and the resources (fonts and forms) that a resource
// name stands for.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/pdf/internal/syntax.h"

namespace tav::runner::pdf {

// One ToUnicode CMap: code bytes to text, and the distinct code lengths, longest first.
struct ToUnicodeMap {
  std::map<std::string, std::string> entries;
  std::vector<std::size_t> code_lengths;
};

// What the reader knows of one font. Maps are shared between the copies that pages hold: they are
// never changed after `read_font`, and a large CMap is then not copied once per page.
struct PdfFont {
  std::shared_ptr<const ToUnicodeMap> to_unicode;
  // Code 0 to 255 to a code point; 0 where `/Differences` maps nothing.
  std::shared_ptr<const std::array<char32_t, 256>> differences;
};

using CMapTable = std::map<std::uint32_t, std::shared_ptr<const ToUnicodeMap>>;
using FontTable = std::map<std::uint32_t, PdfFont>;
// Resource name to font, and resource name to the object number of a form or image.
using FontMap = std::map<std::string, PdfFont>;
using XObjectMap = std::map<std::string, std::uint32_t>;

// The mapping of a CMap stream's decoded bytes (empty when it maps nothing). Each stored entry is
// charged to `work`.
ToUnicodeMap parse_to_unicode(std::string_view data, WorkBudget& work);

bool is_font_object(std::string_view text);

PdfFont read_font(std::string_view text, const ObjectTable& objects, const CMapTable& cmaps);

// The code point of a glyph name: a one-character name stands for itself, a few dozen common names
// are known, every other name is absent.
std::optional<char32_t> glyph_code_point(std::string_view name);

// The text of a string shown in `font`.
std::string decode_text(const PdfFont& font, std::string_view bytes);

// Adds the fonts and forms of one object's resources to the maps, replacing entries of the same name.
void collect_resources(std::string_view text, const ObjectTable& objects, const FontTable& fonts,
                       FontMap& font_map, XObjectMap& xobject_map);

}  // namespace tav::runner::pdf
