/*
 * Covers both directions of a results upload: the multipart form that carries results with their
 * evidence, and the receipts that come back. Receipts are read from several spellings, one bad
 * receipt refuses the answer, and receipt_action turns status and reason into the next step for
 * the upload. The form tests compare the body byte for byte around the boundary that the form
 * reports. Media types are checked both on their own and through the building of a form.
 */
#include "agent/wire/results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/wire/wire_test_support.h"
#include "base/json/value.h"
#include "testing/result_matchers.h"

namespace tav::agent::wire {
namespace {

using ::tav::agent::testing::expect_round_trip;
using ::tav::agent::testing::uuid;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::Eq;
using ::testing::HasSubstr;

constexpr std::string_view kRunId = "0190a7b2-0000-7000-8000-000000000001";

TEST(ResultsResponse, ReadsReceiptsInBothFormsAndBothEnumerationForms) {
  // The four receipts use the same run id in different spellings, among them capitals and no
  // hyphens. A status or reason may be a text or an object with one key and a null value, as in
  // {"rejected":null}; the last two receipts are arrays of run_id, status and an optional reason.
  auto response = read_results_response(
      R"({"items":[{"run_id":"0190A7B2-0000-7000-8000-000000000001","status":"rejected","reason":null,"x":1},)"
      R"({"run_id":"0190a7b2000070008000000000000001","status":{"rejected":null},"reason":{"evidence_invalid":null}},)"
      R"(["0190a7b2-0000-7000-8000-000000000001","stored"],)"
      R"(["0190a7b2-0000-7000-8000-000000000001","dropped","expired"]],"extra":{}})");
  ASSERT_TRUE(response.has_value()) << response.error().text();
  const auto& items = response.value().items;
  ASSERT_EQ(items.size(), 4u);
  // The expected receipt sets no reason, so the null in the text must count as absent.
  EXPECT_EQ(items[0], (Receipt{.run_id = uuid(kRunId), .status = ReceiptStatus::Rejected}));
  EXPECT_EQ(items[1].reason, ReceiptReason::EvidenceInvalid);
  EXPECT_EQ(items[2].status, ReceiptStatus::Stored);
  EXPECT_EQ(items[3].reason, ReceiptReason::Expired);
  EXPECT_THAT(read_results_response(R"({"items":[]})"), HasValue(Eq(ResultsResponse{})));
  expect_round_trip(response.value());
}

TEST(ResultsResponse, OneBadReceiptRefusesTheWholeAnswer) {
  // In the third row the first receipt is good and the second is not, and still nothing is
  // returned. Names match exactly, so "Stored" is unknown, and an unknown reason is refused too
  // and not dropped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "missing field `items`"},
      {R"({"items":[],"items":[]})", "duplicate field `items`"},
      {R"({"items":[{"run_id":"0190a7b2-0000-7000-8000-000000000001","status":"stored"},)"
       R"({"run_id":"0190a7b2-0000-7000-8000-000000000001","status":"Stored"}]})",
       "unknown variant `Stored`, expected one of `stored`, `duplicate`, `rejected`, `dropped`"},
      {R"({"items":[{"run_id":"0190a7b2-0000-7000-8000-000000000001","status":"rejected","reason":"late"}]})",
       "unknown variant `late`"},
      {R"({"items":[{"status":"stored"}]})", "missing field `run_id`"},
      {R"({"items":[{"run_id":"0190a7b2-0000-7000-8000-000000000001"}]})", "missing field `status`"},
      {R"({"items":[{"run_id":"run-1","status":"stored"}]})", "invalid uuid"},
      {R"({"items":[{"run_id":"0190a7b2-0000-7000-8000-000000000001","status":"stored","status":"stored"}]})",
       "duplicate field `status`"},
      {R"([])", "invalid length 0"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    EXPECT_THAT(read_results_response(body), FailsWith(HasSubstr(message)));
  }
}

// A refused status reached the log raw between backticks: its line feed wrote a forged line and its
// escape sequence coloured the terminal at every upload attempt.
TEST(ResultsResponse, ARefusedTextIsEscapedInTheError) {
  const auto response = read_results_response(
      R"({"items":[{"run_id":"0190a7b2-0000-7000-8000-000000000001","status":)"
      R"("boom\n2026-12-17T00:00:00.000Z INFO tavolin_agent: forged line \u001b[31mred"}]})");
  ASSERT_FALSE(response.has_value());
  const std::string text = response.error().text();
  EXPECT_THAT(text,
              HasSubstr(R"(unknown variant `boom\n2026-12-17T00:00:00.000Z INFO tavolin_agent: forged line )"
                        R"(\u{1b}[31mred`, expected one of `stored`)"));
  // The fragment above proves that the escaped form is there; these searches prove that the raw
  // characters are nowhere in the text.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(Receipts, DecideWhatThePosterDoes) {
  const auto receipt = [](ReceiptStatus status, std::optional<ReceiptReason> reason) {
    return Receipt{.run_id = uuid(kRunId), .status = status, .reason = reason};
  };
  // Status comes before reason: a dropped receipt is settled even with EvidenceTooLarge, the same
  // reason that leads to a second sending when the receipt is rejected.
  EXPECT_EQ(receipt_action(receipt(ReceiptStatus::Stored, std::nullopt)), ReceiptAction::Settled);
  EXPECT_EQ(receipt_action(receipt(ReceiptStatus::Duplicate, ReceiptReason::Expired)),
            ReceiptAction::Settled);
  EXPECT_EQ(receipt_action(receipt(ReceiptStatus::Dropped, ReceiptReason::EvidenceTooLarge)),
            ReceiptAction::Settled);
  // Only a rejected receipt depends on its reason. The two evidence reasons ask for a resend
  // without evidence; an unknown case or no reason at all means giving up.
  EXPECT_EQ(receipt_action(receipt(ReceiptStatus::Rejected, ReceiptReason::EvidenceTooLarge)),
            ReceiptAction::ResendWithoutEvidence);
  EXPECT_EQ(receipt_action(receipt(ReceiptStatus::Rejected, ReceiptReason::EvidenceInvalid)),
            ReceiptAction::ResendWithoutEvidence);
  EXPECT_EQ(receipt_action(receipt(ReceiptStatus::Rejected, ReceiptReason::UnknownCase)),
            ReceiptAction::GiveUp);
  EXPECT_EQ(receipt_action(receipt(ReceiptStatus::Rejected, std::nullopt)), ReceiptAction::GiveUp);
}

TEST(ResultsForm, CarriesTheResultsThenEachEvidencePartInOrder) {
  auto single = build_results_form(R"([{"run_id":"x"}])", {});
  ASSERT_TRUE(single.has_value()) << single.error().text();
  ASSERT_EQ(single.value().parts.size(), 1u);
  // With no evidence the form has this single part, and the results text goes in unchanged.
  EXPECT_EQ(single.value().parts[0],
            (FormPart{.name = "results", .content_type = "application/json", .body = R"([{"run_id":"x"}])"}));

  // The second part has a blank and quotation marks in its name and a zero byte in its content.
  // The length 3 is needed, since a string made from the pointer alone would end before the zero
  // byte and hold just "B".
  auto form =
      build_results_form("[]", {EvidencePart{.part = "a.png", .media_type = "image/png", .bytes = "A"},
                                EvidencePart{.part = "b \"q\".txt",
                                             .media_type = "text/plain; charset=utf-8",
                                             .bytes = std::string("B\0B", 3)}});
  ASSERT_TRUE(form.has_value()) << form.error().text();
  const ResultsForm& value = form.value();
  EXPECT_EQ(value.content_type(), "multipart/form-data; boundary=" + value.boundary);
  // The boundary is not known beforehand, so the expected body is put together from the one the
  // form reports.
  const std::string& b = value.boundary;
  // Quotation marks in a name are written as %22, because a raw one would end the quoted header
  // value early; blanks stay. Evidence parts repeat their name as the file name, which the results
  // part does not have. The closing delimiter has two more hyphens at its end.
  EXPECT_EQ(value.body(),
            "--" + b +
                "\r\nContent-Disposition: form-data; name=\"results\"\r\nContent-Type: "
                "application/json\r\n\r\n[]\r\n" +
                "--" + b + "\r\nContent-Disposition: form-data; name=\"a.png\"; filename=\"a.png\"\r\n" +
                "Content-Type: image/png\r\n\r\nA\r\n" + "--" + b +
                "\r\nContent-Disposition: form-data; name=\"b %22q%22.txt\"; filename=\"b %22q%22.txt\"\r\n" +
                "Content-Type: text/plain; charset=utf-8\r\n\r\n" + std::string("B\0B", 3) + "\r\n--" + b +
                "--\r\n");
  auto other = build_results_form("[]", {});
  ASSERT_TRUE(other.has_value());
  // Each of these two forms has its own boundary, though their results text is the same.
  EXPECT_NE(other.value().boundary, value.boundary);
}

TEST(ResultsForm, RefusesAnEvidenceMediaTypeThatIsNoMediaType) {
  // The last text holds a line break, which would start a header line of its own if it were
  // written into a part. The others lack a side of the slash or the slash itself, have a parameter
  // without a value, a blank inside the type or an open quotation.
  for (const char* media_type : {"", "image", "image/", "/png", "image/png; q", "ima ge/png",
                                 "image/png; a=\"unterminated", "text/plain\r\nX: y"}) {
    SCOPED_TRACE(media_type);
    EXPECT_FALSE(is_valid_media_type(media_type));
  }
  // Blanks around the semicolon, a quoted value and a semicolon with nothing after it are all
  // accepted.
  for (const char* media_type : {"image/png", "application/vnd.api+json", "text/plain;charset=\"utf-8\"",
                                 "text/plain ; a=b; c=d", "image/png;"}) {
    SCOPED_TRACE(media_type);
    EXPECT_TRUE(is_valid_media_type(media_type));
  }
  // Building the form makes the same check, and one bad media type gives an error that names the
  // part instead of a form.
  EXPECT_THAT(build_results_form("[]", {EvidencePart{.part = "p", .media_type = "png"}}),
              FailsWith("evidence p: invalid media type \"png\""));
}

}  // namespace
}  // namespace tav::agent::wire
