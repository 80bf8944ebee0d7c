/*
 * Runs the error box functions against a test string table and compares the boxes that a
 * BoxRecorder collected. The fixture installs the table before each test, and the parameterised
 * cases cover how ReportFailure joins its two parts when either is absent. Comparing whole vectors
 * also checks the number of boxes, so a missing or extra one fails the test.
 */
#include "launcher/error_report.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/tests/box_recorder.h"
#include "launcher/tests/test_resources.h"
#include "platform/resource_block.h"

namespace {

using namespace launcher::testing;

const std::string kSeparator = "\r\n\r\n";
const std::string kOutOfMemoryText =
    "Not enough memory is available to complete this operation.\r\n";

class ErrorReportTest : public testing::Test {
protected:
    void SetUp() override {
        platform::setProcessResourceBlockForTesting(launcherResourceBlock({}));
    }
    // Runs after every test, so a table that a test body installed itself is not left in place
    // either.
    void TearDown() override { platform::setProcessResourceBlockForTesting(std::nullopt); }

    // GoogleTest builds a new fixture object for each test, so the recorder belongs to one test
    // alone.
    BoxRecorder boxes;
};

TEST_F(ErrorReportTest, ShowErrorBoxUsesTheErrorIconAndTheDefaultCaption) {
    ShowErrorBox("text");
    ShowErrorBox(nullptr);
    // A null text is expected in the record as an empty string.
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"text", ""}));
    EXPECT_EQ(boxes.types(), (std::vector<UINT>{MB_ICONERROR, MB_ICONERROR}));
    EXPECT_EQ(boxes.captions(), (std::vector<std::string>{"Error", "Error"}));
}

// Three calls but one expected box: the two numbers without a text must show nothing at all.
TEST_F(ErrorReportTest, ReportMessageShowsTheMessageAloneOrNothing) {
    ReportMessage(kMessageVmTooOld);
    ReportMessage(38206);  // an empty slot of the table
    ReportMessage(1);      // no such block
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kText38205});
}

struct FailureCase {
    const char* what;
    UINT number;
    DWORD code;
    std::string expected;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
}

// Derives from ErrorReportTest so that each case gets the same string table and recorder.
class ReportFailureTest : public ErrorReportTest,
                          public testing::WithParamInterface<FailureCase> {};

TEST_P(ReportFailureTest, JoinsLeadTextAndSystemText) {
    ReportFailure(GetParam().number, GetParam().code);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{GetParam().expected});
}

// The separator belongs to the system text, not to the lead: without a lead the box starts with
// the empty line, and without a system text nothing follows the lead. With neither, one empty box
// still appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFailureTest,
    testing::Values(FailureCase{"lead and out of memory", kMessageVmUnsupported, 0x8007000E,
                                kText38200 + kSeparator + kOutOfMemoryText},
                    FailureCase{"lead and class not registered", kMessageVmNotFound, 0x80040154,
                                kText38201 + kSeparator + "Class not registered\r\n"},
                    FailureCase{"code 0: lead alone", kMessageNoMainClass, 0, kText38204},
                    FailureCase{"number 0: separator then system text", 0, 0x80004005,
                                kSeparator + "Unspecified error.\r\n"},
                    FailureCase{"code without text: lead alone", kMessageInvalidClassResource,
                                0x80041234, kText38203},
                    FailureCase{"missing message: system text alone", 38206, 0x8000FFFF,
                                kSeparator + "Unexpected failure.\r\n"},
                    FailureCase{"neither: empty box", 0, 0, ""},
                    FailureCase{"raw error number", kMessageVmUnsupported, 11,
                                kText38200 + kSeparator + "Resource temporarily unavailable\r\n"}));

// 511 is the 512-byte buffer less its terminating null.
TEST_F(ErrorReportTest, MessagesLongerThan511BytesAreCut) {
    std::vector<std::string> strings(16);
    // A string table block holds 16 strings, and block n starts at number (n - 1) * 16. Block 2388
    // starts at 38192, so slot 8 is 38200, the number of kMessageVmUnsupported.
    strings[8] = std::string(700, 'm');
    platform::setProcessResourceBlockForTesting(platform::buildResourceBlock(
        {{platform::kResourceTypeString, 2388, 1033, platform::encodeStringTableBlock(strings)}}));
    // The cut applies to the lead alone; the separator and the system text must still follow it in
    // full.
    ReportFailure(kMessageVmUnsupported, 0x8007000E);
    ReportMessage(kMessageVmUnsupported);
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{std::string(511, 'm') + kSeparator + kOutOfMemoryText,
                                        std::string(511, 'm')}));
}

}  // namespace
