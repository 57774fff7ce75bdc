// Capture and action answers: a picture of the open app's window (`Image`), the texts of a table
// (`TableData`) and the outcome of an input request (`Acted`).
//
// The worker writes every member except `Image::title`, `Acted::refused` and `Acted::checked` when
// none and `Acted::selected` when empty. The runner reads the object form (others skipped) or the
// array form: `Image` takes four or five values ("invalid length 3, expected struct Image with 5
// elements"), `TableData` two, `Acted` one to four; a longer array fails. Null reads as none for
// `title`, `refused` and `checked`, and is refused for `selected`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "desktop/protocol/readiness.h"

namespace tav::desktop::protocol {

struct Image {
  // The PNG or JPEG file in padded standard base64; the reader does not decode it.
  std::string data;
  // "image/png" or "image/jpeg".
  std::string media_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The pictured window's title: always on a frame (also when empty), never on a screenshot.
  std::optional<std::string> title;

  friend bool operator==(const Image&, const Image&) = default;
};

struct TableData {
  std::vector<std::string> headers;
  // Each row's cells in column order; a row may have another number of cells than `headers`.
  std::vector<std::vector<std::string>> rows;

  friend bool operator==(const TableData&, const TableData&) = default;
};

struct Acted {
  // How the worker acted ("invoke", "click", "sap_press", …), or "none".
  std::string method;
  // Why the worker declined; `method` is then "none".
  std::optional<Refusal> refused;
  // The element's state afterwards: "true", "false" or "mixed".
  std::optional<std::string> checked;
  // The names of the items selected afterwards.
  std::vector<std::string> selected;

  friend bool operator==(const Acted&, const Acted&) = default;
};

// Limits of a table answer, whatever the control offers.
inline constexpr std::size_t kTableMaxColumns = 50;
inline constexpr std::size_t kTableMaxRows = 500;

// The shaping of a table read from a control: white space collapsed in every header and cell, at
// most `kTableMaxColumns` headers and cells per row and `kTableMaxRows` rows, rows whose cells are
// all empty left out, and rows shorter than the headers padded with empty cells (longer ones stay).
TableData table_data(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows);

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Record<desktop::protocol::Image> {
  static constexpr std::string_view name = "Image";
  static constexpr auto members = std::tuple{
      required("data", &desktop::protocol::Image::data),
      required("media_type", &desktop::protocol::Image::media_type),
      required("width", &desktop::protocol::Image::width),
      required("height", &desktop::protocol::Image::height),
      optional("title", &desktop::protocol::Image::title).omit_if_none(),
  };
};

template <>
struct Record<desktop::protocol::TableData> {
  static constexpr std::string_view name = "TableData";
  static constexpr auto members = std::tuple{
      required("headers", &desktop::protocol::TableData::headers),
      required("rows", &desktop::protocol::TableData::rows),
  };
};

template <>
struct Record<desktop::protocol::Acted> {
  static constexpr std::string_view name = "Acted";
  static constexpr auto members = std::tuple{
      required("method", &desktop::protocol::Acted::method),
      optional("refused", &desktop::protocol::Acted::refused).omit_if_none(),
      optional("checked", &desktop::protocol::Acted::checked).omit_if_none(),
      defaulted("selected", &desktop::protocol::Acted::selected).omit_if_empty(),
  };
};

}  // namespace tav::json
