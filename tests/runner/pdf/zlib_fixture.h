// Deflated data for the PDF tests' Flate streams.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace tav::runner::pdf_testing {

inline std::string zlib_compressed(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

}  // namespace tav::runner::pdf_testing
