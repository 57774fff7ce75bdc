// The PDF tests' and bench's fixtures: deflated data for Flate streams, and a writer of PDF files.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tav::runner::pdf_testing {

inline std::string zlib_compressed(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// Writes a PDF file from numbered object bodies, with no cross-reference table: the reader finds
// objects by their headers, as it would in a damaged file.
class PdfFile {
 public:
  PdfFile& object(std::uint32_t number, std::string body) {
    objects_.emplace_back(number, std::move(body));
    return *this;
  }
  PdfFile& stream(std::uint32_t number, std::string_view dict_entries, std::string_view data,
                  bool flate = false) {
    const std::string bytes = flate ? zlib_compressed(data) : std::string(data);
    return object(number, fmt::format("<< /Length {}{} {} >>\nstream\n{}\nendstream", bytes.size(),
                                      flate ? " /Filter /FlateDecode" : "", dict_entries, bytes));
  }
  std::string bytes() const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    for (const auto& [number, body] : objects_) out += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
    return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  }

 private:
  std::vector<std::pair<std::uint32_t, std::string>> objects_;
};

}  // namespace tav::runner::pdf_testing
