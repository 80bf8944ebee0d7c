/*
 * Checks the system texts through the public FormatMessageA call, so the lookup, the copy into the
 * caller's buffer and the last error are tested together. A parameterised suite covers codes with
 * a text, and two plain tests cover codes without one and buffers that are too small.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/win32.h"

namespace {

struct Known {
    DWORD code;
    const char* text;
};

// googletest finds this by argument-dependent lookup and shows the code in hex when a case fails,
// instead of the struct's raw bytes.
void PrintTo(const Known& known, std::ostream* out) {
    *out << std::hex << "0x" << known.code;
}

class FormatMessageKnown : public testing::TestWithParam<Known> {};

TEST_P(FormatMessageKnown, GivesTheTextEndingWithCrLf) {
    char buffer[512];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       GetParam().code, LANG_USER_DEFAULT_NEUTRAL, buffer, 512, nullptr);
    EXPECT_EQ(std::string(buffer), std::string(GetParam().text) + "\r\n");
    EXPECT_EQ(length, std::strlen(buffer));
}

// The rows cover the HRESULT table, errno numbers and the platform's own numbers, the last two
// both plain and wrapped in facility 7.
INSTANTIATE_TEST_SUITE_P(
    Codes, FormatMessageKnown,
    testing::Values(
        Known{0x8007000E, "Not enough memory is available to complete this operation."},
        Known{0x80004005, "Unspecified error."}, Known{0x8000FFFF, "Unexpected failure."},
        Known{0x80040154, "Class not registered"},
        Known{0x80070002, "No such file or directory"},         // facility 7: errno 2
        Known{0x8007000B, "Resource temporarily unavailable"},  // facility 7: errno 11
        Known{EAGAIN, "Resource temporarily unavailable"},      // raw errno number
        Known{ERROR_RESOURCE_NAME_NOT_FOUND,
              "The specified resource name cannot be found in the executable's resources."},
        Known{0x80070000 | ERROR_RESOURCE_TYPE_NOT_FOUND,
              "The specified resource type cannot be found in the executable's resources."}));

TEST(FormatMessage, UnknownCodesHaveNoText) {
    char buffer[512] = "x";
    // Each code fails at a different step: a failure outside facility 7, a facility 7 code whose
    // number 65535 has no text, a number above 0xFFFF, and a small number unknown to errno.
    for (DWORD code : {0x80041234u, 0x8007FFFFu, 0x00012345u, 4000u}) {
        // Cleared on each pass, so that ENOENT below can only come from this call.
        SetLastError(0);
        EXPECT_EQ(
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, 512, nullptr), 0u)
            << std::hex << code;
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    }
}

TEST(FormatMessage, ATextThatDoesNotFitGivesNothing) {
    char buffer[8] = "x";
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80040154, 0, buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOBUFS));
    // "Class not registered\r\n" is 22 bytes: it fits in 23 with its terminator.
    char exact[23];
    // The exact fit guards the boundary: a size check that is off by one would refuse 23 bytes.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80040154, 0, exact,
                             sizeof exact, nullptr),
              22u);
}

}  // namespace
