#include "gateway/backend/sqlite/real_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace gateway {

namespace {

// The significant digits of a positive finite value, as many as were asked for, and the
// decimal exponent of the first one.
struct Digits {
    std::array<char, 24> digit{};
    int count = 0;
    int exponent = 0;
};

// Reads what std::to_chars writes in scientific form: "d", "d.ddd", then "e+dd" or "e-ddd".
Digits readScientific(const char* text, const char* end) {
    Digits out;
    for (; text != end && *text != 'e'; ++text) {
        if (*text != '.') {
            out.digit[static_cast<std::size_t>(out.count++)] = *text;
        }
    }
    // The exponent is well formed: to_chars wrote it.
    ++text;
    const bool negative = *text == '-';
    std::from_chars(text + 1, end, out.exponent);
    if (negative) {
        out.exponent = -out.exponent;
    }
    return out;
}

// How far, relative to the value, the library's extended-precision arithmetic may stray from
// the exact value while it scales the value to one digit before the point: a few roundings in
// the 64-bit mantissa where the powers of ten it divides by are exact, more where it
// multiplies tiny values up again and again or builds the powers beyond 10^27, and the error
// of the double constant 10^100 for the largest values. Ten times what the steps can add up
// to, or more.
double libraryError(int exponent) {
    if (exponent >= 100) {
        return 2e-16;
    }
    if (exponent >= 27 || exponent < -8) {
        return 3e-17;
    }
    return 1e-17;
}

// Rounds 19 digits of a value to 15 when the 16th to 19th are clear of the halfway point by
// more than what the library's arithmetic and the 19th digit's own rounding can hide; false
// when they are not.
bool roundTo15(Digits& digits) {
    int tail = 0;
    for (int index = 15; index < 19; ++index) {
        tail = tail * 10 + (digits.digit[static_cast<std::size_t>(index)] - '0');
    }
    // The error in units of the 19th digit: the value's leading digit bounds the value in
    // those units.
    const double lead = digits.digit[0] - '0' + 1;
    const int margin = static_cast<int>(libraryError(digits.exponent) * lead * 1e18) + 2;
    if (tail > 5000 - margin && tail < 5000 + margin) {
        return false;
    }
    digits.count = 15;
    if (tail < 5000) {
        return true;
    }
    int index = 14;
    for (; index >= 0 && digits.digit[static_cast<std::size_t>(index)] == '9'; --index) {
        digits.digit[static_cast<std::size_t>(index)] = '0';
    }
    if (index >= 0) {
        ++digits.digit[static_cast<std::size_t>(index)];
    } else {
        // 9.99...9 became 10: one digit, one more power of ten.
        digits.digit[0] = '1';
        ++digits.exponent;
    }
    return true;
}

// The powers of ten that the 64-bit mantissa of the extended type holds exactly.
constexpr int kExactPowers = 28;
constexpr std::array<long double, kExactPowers> kPowersOfTen = [] {
    std::array<long double, kExactPowers> powers{};
    long double power = 1;
    for (long double& each : powers) {
        each = power;
        power *= 10;
    }
    return powers;
}();

// The pairs of digits from 00 to 99.
constexpr std::array<char, 200> kPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// Eight digits of number (below 10^8) at to, two at a time.
void writeEight(std::uint32_t number, char* to) {
    for (std::size_t pair = 4; pair-- > 0;) {
        const std::size_t two = number % 100;
        number /= 100;
        to[2 * pair] = kPairs[2 * two];
        to[2 * pair + 1] = kPairs[2 * two + 1];
    }
}

// The 15 digits of whole (10^14 to 10^15 - 1), in two halves that do not wait for each other.
void writeFifteen(std::uint64_t whole, Digits& digits) {
    constexpr std::uint64_t kHalf = 100'000'000;
    std::array<char, 16> text{};
    writeEight(static_cast<std::uint32_t>(whole / kHalf), text.data());
    writeEight(static_cast<std::uint32_t>(whole % kHalf), text.data() + 8);
    // The first half has seven digits: its leading zero is left out.
    std::copy(text.begin() + 1, text.end(), digits.digit.begin());
}

// The 15 digits of a positive normal value whose decimal exponent is close enough to 14 that
// one product (or quotient) by an exact power of ten scales it to 15 digits before the point,
// with an error of one rounding in 64 bits (a few 1e-5 of the last digit); false when the
// exponent is out of that reach, or when the digits after the 15th are too close to the
// halfway point to tell how the library rounds them (its own errors stay under 0.01 of the
// last digit here, see libraryError()).
bool scaleTo15(double magnitude, Digits& digits) {
    if constexpr (std::numeric_limits<long double>::digits < 64) {
        return false;
    } else {
        // An estimate of the decimal exponent from the binary one (floor(b log10 2), 78913 /
        // 2^18 being log10 2 closely enough for every exponent of a double), one too small at
        // times.
        const int binary =
            static_cast<int>((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7ff) - 1023;
        int exponent = (binary * 78913) >> 18;
        long double scaled = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int shift = 14 - exponent;
            if (shift >= kExactPowers || -shift >= kExactPowers) {
                return false;
            }
            scaled = shift >= 0 ? static_cast<long double>(magnitude) *
                                      kPowersOfTen[static_cast<std::size_t>(shift)]
                                : static_cast<long double>(magnitude) /
                                      kPowersOfTen[static_cast<std::size_t>(-shift)];
            if (scaled < 1e15L) {
                break;
            }
            ++exponent;
        }
        // The nearest whole number: past 2^63 the extended type holds whole numbers only, so
        // the sum rounds (and the difference is exact). It goes to an integer through a
        // double, which holds it exactly, rather than through a change of the x87 rounding
        // mode.
        constexpr long double kRounder = 0x1.8p63L;
        const long double nearest = (scaled + kRounder) - kRounder;
        const long double fraction = scaled - nearest;
        constexpr long double kUndecided = 0.02L;
        if (std::fabs(fraction) > 0.5L - kUndecided) {
            return false;
        }
        auto whole = static_cast<std::uint64_t>(static_cast<double>(nearest));
        if (whole >= std::uint64_t{1'000'000'000'000'000}) {
            whole /= 10;
            ++exponent;
        }
        writeFifteen(whole, digits);
        digits.count = 15;
        digits.exponent = exponent;
        return true;
    }
}

// Writes digits in the form %!.15g chooses for them, after sign.
std::size_t writeDigits(Digits& digits, bool negative, std::array<char, RealText::kCapacity>& out) {
    while (digits.count > 1 && digits.digit[static_cast<std::size_t>(digits.count - 1)] == '0') {
        --digits.count;
    }
    const auto digit = [&digits](int index) {
        return index < digits.count ? digits.digit[static_cast<std::size_t>(index)] : '0';
    };
    std::size_t at = 0;
    const auto put = [&out, &at](char c) { out[at++] = c; };
    if (negative) {
        put('-');
    }
    const int exponent = digits.exponent;
    if (exponent < -4 || exponent > 14) {
        put(digits.digit[0]);
        put('.');
        put(digit(1));
        for (int index = 2; index < digits.count; ++index) {
            put(digit(index));
        }
        put('e');
        put(exponent < 0 ? '-' : '+');
        const int magnitude = std::abs(exponent);
        if (magnitude >= 100) {
            put(static_cast<char>('0' + magnitude / 100));
        }
        put(static_cast<char>('0' + magnitude / 10 % 10));
        put(static_cast<char>('0' + magnitude % 10));
        return at;
    }
    if (exponent < 0) {
        put('0');
        put('.');
        for (int zero = exponent + 1; zero < 0; ++zero) {
            put('0');
        }
        for (int index = 0; index < digits.count; ++index) {
            put(digit(index));
        }
        return at;
    }
    for (int index = 0; index <= exponent; ++index) {
        put(digit(index));
    }
    put('.');
    put(digit(exponent + 1));
    for (int index = exponent + 2; index < digits.count; ++index) {
        put(digit(index));
    }
    return at;
}

// The library's own printf, for the values that the rest leaves undecided.
std::string_view formatByLibrary(double value, std::array<char, RealText::kCapacity>& out) {
    sqlite3_snprintf(static_cast<int>(out.size()), out.data(), "%!.15g", value);
    return {out.data()};
}

}  // namespace

std::string_view RealText::format(double value, std::array<char, kCapacity>& out) {
    if (!std::isfinite(value)) {
        return formatByLibrary(value, out);
    }
    if (value == 0) {
        // Either zero: the library writes no sign for the negative one.
        out[0] = '0';
        out[1] = '.';
        out[2] = '0';
        return {out.data(), 3};
    }
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    Digits digits;
    if (magnitude >= std::numeric_limits<double>::min() && scaleTo15(magnitude, digits)) {
        return {out.data(), writeDigits(digits, negative, out)};
    }
    std::array<char, 40> text{};
    std::to_chars_result written = {text.data(), std::errc()};
    if (magnitude >= std::numeric_limits<double>::min()) {
        // A shortest text of 15 digits or fewer is the value's rounding to 15 digits, far from
        // any halfway point (the value is within half a unit of its 17th digit of it).
        written = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                std::chars_format::scientific);
        digits = readScientific(text.data(), written.ptr);
    }
    if (digits.count == 0 || digits.count > 15) {
        // Subnormal values (fewer digits read them back than they have) and longer texts: the
        // value's 19 first digits tell which way 15 of them round.
        written = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                std::chars_format::scientific, 18);
        digits = readScientific(text.data(), written.ptr);
        if (!roundTo15(digits)) {
            return formatByLibrary(value, out);
        }
    }
    return {out.data(), writeDigits(digits, negative, out)};
}

}  // namespace gateway
