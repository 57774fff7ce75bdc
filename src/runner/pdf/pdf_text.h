// The readable text of a downloaded file: a PDF's page text through a small tolerant reader of our
// own, any other file's own UTF-8 text.
//
// The reader is a scanner, not a PDF implementation: it finds every `N G obj` in the file instead of
// trusting the cross-reference table (so damaged and incrementally updated files still read, the
// last definition of an object winning), resolves object streams, decodes Flate and ASCIIHex
// streams only, maps text through ToUnicode CMaps, `/Differences` and a built-in single-byte table,
// and reads the pages in page-tree order. It refuses encrypted files.
//
// Limits: at most 1 MiB of input through `download_text` and 64 KiB of text back; Flate output of
// 4 MiB per stream and 16 MiB per document, object-stream members counted in the same 16 MiB;
// object streams of at most 10000 members; the page tree to depth 64; extraction stops at twice
// the wanted text, in every form as on the page. On top of these, all the work one call does
// (every byte looked at, copied or decoded, every object visited) is counted against
// `kPdfWorkLimit` (about a second), and the call takes at most `kPdfTimeShare`; a crafted file that
// needs more (forms that draw forms many times on each of their eight levels, unbalanced
// dictionaries that make the object scan start again and again, overlapping object-stream members)
// fails with a message instead of holding the run. Content streams are interpreted as they are
// read, so memory stays near the size of the decoded streams whatever they hold.
//
// The functions are synchronous and CPU-bound: from the asynchronous runtime, call them through
// `read_download_text` (download_text_task.h), which runs them on a thread of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runner/api/evidence_text.h"

namespace tav::runner::pdf {

// Files larger than this have no text.
inline constexpr std::size_t kMaxDownloadTextInput = 1048576;
// The most text bytes a download record carries.
inline constexpr std::size_t kMaxDownloadText = 65536;
// Units of work (about one byte looked at each) that one PDF may cost.
inline constexpr std::uint64_t kPdfWorkLimit = 200000000;
// The time one PDF may take, whatever its work counts to.
inline constexpr std::chrono::steady_clock::duration kPdfTimeShare = std::chrono::seconds(3);

// Whether `bytes` are read as a PDF: "%PDF-" at the start (after a byte-order mark and up to 16
// blank bytes), or a name ending in ".pdf" (any case) and "%PDF-" within the first 1024 bytes.
bool is_pdf(std::string_view name, std::string_view bytes);

// The text of a PDF document, at most `max_bytes` long, one line per line of text; none when the
// file is not a PDF, is encrypted or shows no text. Fails only when the document needs more than
// `work_limit` units of work or `time_share`, or when `stop` (polled as the work is counted) is set
// by another thread.
Result<std::optional<std::string>> pdf_text(std::string_view bytes, std::size_t max_bytes,
                                            std::uint64_t work_limit = kPdfWorkLimit,
                                            const std::atomic<bool>* stop = nullptr,
                                            std::chrono::steady_clock::duration time_share = kPdfTimeShare);

// The `text` of a download record: a PDF's text, or the file's own text when it is valid UTF-8
// without NUL bytes (cut at 64 KiB on a character boundary), masked; none for larger files and
// anything else. Fails as `pdf_text` does.
Result<std::optional<std::string>> download_text(std::string_view name, std::string_view bytes,
                                                 const api::SecretMask& mask,
                                                 const std::atomic<bool>* stop = nullptr);

}  // namespace tav::runner::pdf
