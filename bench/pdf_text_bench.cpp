// The PDF reader's costs: an ordinary one-page invoice (two fonts, one with a ToUnicode map, a
// deflated content stream of some sixty lines drawn with Tj, TJ and moves, a header form), read
// many times, and the hostile documents each read once in a child process, with its wall time and
// peak memory.
// usage: pdf_text_bench [runs of the invoice, default 500] [invoice: the invoice alone]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../tests/runner/pdf/zlib_fixture.h"
#include "runner/pdf/pdf_text.h"

namespace {

using tav::runner::pdf::kMaxDownloadText;
using tav::runner::pdf::kMaxDownloadTextInput;
using tav::runner::pdf::pdf_text;

using tav::runner::pdf_testing::PdfFile;

// Object 10, the page, ties the parts together: its resources name the two fonts and the header
// form, and its contents are the stream built first. The font program behind F2 is not embedded,
// so the text of its codes comes from the ToUnicode map alone.
std::string invoice() {
  std::string content =
      "q BT /F1 10 Tf 50 760 Td (ACME Supplies Ltd, 1 Market Street, Springfield) Tj ET Q\n";
  // The form is drawn before the text object opens. 14 TL sets the distance by which each T* below
  // moves down.
  content += "/Header Do\nBT /F1 9 Tf 50 700 Td 14 TL\n";
  for (int line = 1; line <= 60; ++line) {
    content +=
        fmt::format("[(Item {:02}) -2000 (Widget type {}) -3000 ({} pcs) -2500 (EUR {}.{:02})] TJ T*\n", line,
                    line * 7, line % 9 + 1, line * 13, line * 7 % 100);
  }
  content += "0 -20 Td /F2 11 Tf <0001000200030004> Tj (  Total due: EUR 4,321.00) Tj ET\n";
  // The map turns the two-byte codes 0001 to 0004 into I, n, v and a full stop, so the hex string
  // drawn in F2 reads "Inv.".
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange\n4 beginbfchar\n<0001> <0049>\n<0002> <006E>\n<0003> <0076>\n<0004> <002E>\n"
      "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
  PdfFile file;
  file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
      .object(4, "<< /Type /Font /Subtype /Type0 /BaseFont /Inv /Encoding /Identity-H /ToUnicode 5 0 R >>")
      .stream(5, "", cmap, /*flate=*/true)
      .object(10,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 11 0 R /Resources << /Font << "
              "/F1 3 0 R /F2 4 0 R >> /XObject << /Header 12 0 R >> >> >>")
      .stream(11, "", content, /*flate=*/true)
      .stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 595 100]",
              "BT /F1 18 Tf 50 790 Td (INVOICE 2024-0042) Tj ET", /*flate=*/true);
  return file.bytes();
}

// Half of the 10,000 members start at offset 0 and half at 4,000,000, in turn, so members share
// the same blank bytes. A reader that scans each one from its start would pass over the same 4 MB
// some 5,000 times. The page's own text needs none of them.
std::string overlapping_members() {
  std::string header;
  for (int member = 0; member < 10000; ++member)
    header += fmt::format("{} {} ", 100 + member, member % 2 == 0 ? 0 : 4000000);
  // The header takes 99,200 bytes, which leaves 4,095,104 spaces in the 4 MiB stream, so both
  // offsets fall inside the body.
  const std::string members = header + std::string(4194304 - header.size(), ' ');
  PdfFile file;
  file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] >>")
      .stream(5, fmt::format("/Type /ObjStm /N 10000 /First {}", header.size()), members, /*flate=*/true)
      .object(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>")
      .stream(11, "", "BT (kept) Tj ET");
  return file.bytes();
}

// The form ends by drawing itself, and each level first has over 3 MiB of operands with no
// operator to use them. A reader without a bound on nesting would never finish.
std::string self_drawing_form() {
  std::string numbers;
  while (numbers.size() < 3u << 20) numbers += "1 2 3 4 5 6 7 8 9 10 ";
  PdfFile file;
  file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] >>")
      .object(10,
              "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /XObject << /X 20 0 R >> >> >>")
      .stream(11, "", "/X Do")
      .stream(20, "/Subtype /Form", numbers + " BT (form) Tj ET /X Do", /*flate=*/true);
  return file.bytes();
}

// After the header there is no line end, so the first comment runs to the end of the input.
// Scanning it anew from every digit would cost quadratic time. Stopping 4 bytes early keeps the
// size below the input limit.
std::string comments_after_digits() {
  std::string bytes = "%PDF-1.4\n";
  while (bytes.size() < kMaxDownloadTextInput - 4) bytes += "1 %1";
  return bytes;
}

// One TJ array holds 1,048,576 zeros and no string, so it draws nothing; the only text is the
// page's own.
std::string large_arrays() {
  std::string array = "[";
  while (array.size() < 2u << 20) array += "0 ";
  array += "] TJ ";
  PdfFile file;
  file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] >>")
      .object(10,
              "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /XObject << /X 20 0 R >> >> >>")
      .stream(11, "", "BT (arrays) Tj ET /X Do")
      .stream(20, "/Subtype /Form", "BT " + array + " ET", /*flate=*/true);
  return file.bytes();
}

// Reads `bytes` once in a child, stopped after `limit_s`; prints its wall time and peak memory.
void hostile(const char* name, const std::string& bytes, unsigned limit_s) {
  const auto start = std::chrono::steady_clock::now();
  // The child leaves through _exit, so it does not flush its copy of the parent's buffered output
  // a second time.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(limit_s);
    const auto text = pdf_text(bytes, kMaxDownloadTextInput);
    ::_exit(text ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // SIGALRM comes from the child's own alarm; any other signal counts as killed. Exit code 1 means
  // pdf_text returned an error.
  const char* outcome = WIFSIGNALED(status)
                            ? (WTERMSIG(status) == SIGALRM ? "stopped by the bench" : "killed")
                        : WEXITSTATUS(status) == 0 ? "read"
                                                   : "refused";
  std::printf("%-34s %8zu bytes  %9.3f s  peak %7.1f MiB  %s\n", name, bytes.size(), seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0, outcome);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string document = invoice();
  std::vector<double> times;
  std::size_t text_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto text = pdf_text(document, kMaxDownloadText);
    // The clock is read before the time is stored and before the text is destroyed, so neither is
    // counted.
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    text_bytes = text && text.value() ? text.value()->size() : 0;
  }
  std::sort(times.begin(), times.end());
  // With 500 runs these are the sorted times at indexes 250 and 450.
  std::printf("invoice (%zu bytes, %zu bytes of text): median %.3f ms, p90 %.3f ms over %d runs\n",
              document.size(), text_bytes, times[times.size() / 2], times[times.size() * 9 / 10], runs);
  if (argc > 2 && std::string_view(argv[2]) == "invoice") return 0;
  constexpr unsigned kLimit = 120;
  hostile("overlapping object-stream members", overlapping_members(), kLimit);
  hostile("a self-drawing form", self_drawing_form(), kLimit);
  hostile("comments after digits", comments_after_digits(), kLimit);
  hostile("large arrays in a form", large_arrays(), kLimit);
  return 0;
}
