/*
 * Turns the text of the planner's options into exact integers, fractions and sizes, or throws an
 * InputError that names the option and gives a French reason. The public parsers share a few small
 * readers: one for decimals kept as mantissa and scale, one for whole numbers, and one that
 * applies a unit in 128-bit arithmetic. The readers report failure by returning nothing, and the
 * parsers choose the message. The unit and preset tables drive the lookups as well as the lists
 * shown in errors. Apart from those constant tables nothing is shared between calls.
 */
#include "plan_input.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "base/quoting.h"

namespace plan {

namespace {

// Far beyond any disc or film, and small enough that the planner's products
// stay well inside 128 bits.
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 50;
// Bounds a duration given in minutes at 35791394 (2^31 / 60) and the hours of h:mm:ss at 596523
// (2^31 / 3600), both checked before multiplying.
constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 31;
// Caps frame counts, audio rates in bits per second and the numerator of a frame rate. Multiplied
// by the largest divisor, 2^20, it gives 2^60, which still fits in 64 bits.
constexpr std::int64_t kMaxWhole = std::int64_t{1} << 40;
// The most files an "Nx" prefix may ask for; parseSize() also divides kMaxBytes by the count, so
// the limit applies to the total.
constexpr int kMaxFiles = 1000;
// Serves both picture dimensions and the terms of a ratio such as 16:9. Whole numbers up to this
// size convert to float exactly.
constexpr int kMaxSide = 1 << 16;
// Keeps powerOfTen() at 10^9 or less.
constexpr int kMaxFractionDigits = 9;
// A frame rate's denominator stays below 2^20, so that a frame count times it
// fits in 64 bits.
constexpr int kMaxRateFractionDigits = 6;
// Also above 10^6, the largest denominator that six decimals can produce, so both ways of writing
// a rate stay under one bound.
constexpr std::int64_t kMaxRateDivisor = std::int64_t{1} << 20;

// A decimal number without sign: digits, optionally a point and more digits,
// as mantissa / 10^scale.
struct Decimal {
    // "1,50" is held as 150 with scale 2: trailing zeros are kept, and the scale runs from 0 to
    // kMaxFractionDigits.
    std::int64_t mantissa = 0;
    int scale = 0;
};

// Reads the decimal number at the start of `text` and moves `text` past it;
// nothing when it does not start with a digit.
std::optional<Decimal> readDecimal(std::string_view& text) {
    Decimal value;
    size_t i = 0;
    size_t digits = 0;
    bool point = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // A tenth decimal refuses the whole number; it is neither rounded nor cut.
            if (point && value.scale == kMaxFractionDigits) {
                return std::nullopt;
            }
            // Tested before the multiplication, because signed overflow would be undefined. Below
            // this bound, ten times the mantissa plus a 9 still fits.
            if (value.mantissa > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
                return std::nullopt;
            }
            value.mantissa = value.mantissa * 10 + (c - '0');
            if (point) {
                ++value.scale;
            }
            ++digits;
        } else if ((c == '.' || c == ',') && !point && digits > 0) {
            // Only one separator is taken, and only after a digit. In "1.5.2Go" the second point
            // ends the number and ".2Go" is left over, which unknownUnit() recognises.
            point = true;
        } else {
            break;
        }
        ++i;
    }
    // Refuses a number that ends on its separator, such as "700.Mo". Testing digits first matters:
    // when no digit was read, i may be 0 and text[i - 1] would be out of range.
    if (digits == 0 || text[i - 1] == '.' || text[i - 1] == ',') {
        return std::nullopt;
    }
    // The caller's view moves only on success. After a failure it still holds the whole text,
    // which parseAudioRate() has to allow for when it looks at the unit first.
    text.remove_prefix(i);
    return value;
}

// Callers pass a Decimal's scale, 9 at most, so the loop cannot overflow.
std::int64_t powerOfTen(int scale) {
    std::int64_t power = 1;
    for (int i = 0; i < scale; ++i) {
        power *= 10;
    }
    return power;
}

// mantissa / 10^scale times `unit`, a fraction dropped; nothing beyond `limit`.
std::optional<std::int64_t> scaled(const Decimal& value, std::int64_t unit, std::int64_t limit) {
    // A mantissa below 2^63 times a unit of at most 2^30 stays below 2^93, so the product needs
    // the 128 bits. For "1,5Go" it is 15 x 2^30, and dividing by 10 gives 1610612736 bytes with no
    // floating-point rounding.
    const __int128 product = static_cast<__int128>(value.mantissa) * unit;
    const __int128 whole = product / powerOfTen(value.scale);
    // Compared while still in 128 bits; narrowing first could turn a huge value into an acceptable
    // one.
    if (whole > limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::string quoted(std::string_view text) {
    return base::quoted(text, base::QuoteStyle::French);
}

// Lists the names straight from the tables, so the error messages follow any change made to them.
std::string unitList() {
    std::string list;
    for (size_t i = 0; i < kSizeUnitCount; ++i) {
        list += (i == 0 ? "" : ", ") + std::string(kSizeUnits[i].name);
    }
    list += " ; préréglages ";
    for (size_t i = 0; i < kSizePresetCount; ++i) {
        list += (i == 0 ? "" : ", ") + std::string(kSizePresets[i].name);
    }
    return list;
}

// The match is exact, capitals included, because they carry meaning: "ko" is 1000 bytes and "Ko"
// 1024. The pointer leads into a static table and stays valid; null means no such name, which is
// also the answer for an empty one.
const SizeUnit* findIn(const SizeUnit* table, size_t count, std::string_view name) {
    for (size_t i = 0; i < count; ++i) {
        if (name == table[i].name) {
            return &table[i];
        }
    }
    return nullptr;
}

// A whole number made of digits only, at most `limit`.
std::optional<std::int64_t> readWhole(std::string_view text, std::int64_t limit) {
    // An empty text would otherwise pass the loop and read as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Checking after each digit stops the value long before it could overflow: it never passes
        // ten times the limit plus 9, and the largest limit in use is 2^40. Leading zeros are
        // accepted, so "007" is 7.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

// Serves only to give a clearer message. The digit readers would refuse a leading minus anyway,
// but as something that is not a number.
bool startsNegative(std::string_view text) {
    return !text.empty() && text.front() == '-';
}

}  // namespace

// The base class is initialised first, so it reads `option` while that is still intact; the move
// into option_ comes after. what() joins both parts, for handlers that know nothing of this type.
InputError::InputError(std::string option, const std::string& reason)
    : std::runtime_error(option + " : " + reason), option_(std::move(option)), reason_(reason) {}

// The presets count the sectors of each disc; for the DVDs, those of the
// smaller of the "-R" and "+R" kinds, so that the file fits on either.
//
// A CD's file system, ISO 9660 with Joliet as genisoimage -J writes it: the
// 16 sectors of the system area, the primary and Joliet volume descriptors
// with their terminator, the path tables and root directories of both name
// sets, and the 150 sectors of padding after the files: 180 sectors in all
// for the film and a dozen more files, whose records fit in the directories'
// sectors.
constexpr std::int64_t kCdSystemSectors = 180;
// A DVD's, UDF bridged with ISO 9660 and Joliet as genisoimage -J -udf writes
// it: the first 256 sectors (the system area, the ISO 9660 descriptors, UDF's
// volume recognition, main and reserve descriptor sequences) and the anchor
// at 256, the path tables and directories of both name sets, UDF's file set
// descriptor, root and file entries, the 150 sectors of padding and the
// closing anchor: 423 sectors with the film's entry, and a sector more for
// each further file.
constexpr std::int64_t kDvdSystemSectors = 423;

// Each row holds a name, its size in bytes, the meaning shown in the help, and two reserved
// amounts that only presets use. The order counts for likeUnit(), which returns the first match
// whatever the capitals: "KO" suggests "ko" because that row precedes "Ko".
const SizeUnit kSizeUnits[] = {
    {"B", 1, "octets", 0, 0},
    {"o", 1, "octets", 0, 0},
    {"kB", 1000, "10^3 octets", 0, 0},
    {"ko", 1000, "kilooctet, 10^3 octets", 0, 0},
    {"KiB", 1024, "2^10 octets", 0, 0},
    {"Ko", 1024, "2^10 octets", 0, 0},
    {"MB", std::int64_t{1000} * 1000, "10^6 octets", 0, 0},
    {"MiB", std::int64_t{1024} * 1024, "2^20 octets", 0, 0},
    {"Mo", std::int64_t{1024} * 1024,
     "le mégaoctet du calculateur, 2^20 octets : 8 × 1024 kbit de 1024 bits", 0, 0},
    {"GB", std::int64_t{1000} * 1000 * 1000, "10^9 octets", 0, 0},
    {"GiB", std::int64_t{1} << 30, "2^30 octets", 0, 0},
    {"Go", std::int64_t{1} << 30, "2^30 octets", 0, 0},
};
// The lookups, the error lists and the help in main.cpp loop up to this count, so a new row needs
// no other change.
const size_t kSizeUnitCount = std::size(kSizeUnits);

constexpr std::int64_t kCdSystemBytes = kCdSystemSectors * kSectorBytes;
constexpr std::int64_t kDvdSystemBytes = kDvdSystemSectors * kSectorBytes;

// The size is that of the whole disc; the fourth value is what the file system takes from it and
// the fifth what each further file adds. A cd80 thus offers 737280000 - 368640 = 736911360 bytes
// before any margin. The CD rows add nothing per file, the DVD rows one sector.
const SizeUnit kSizePresets[] = {
    {"cd74", std::int64_t{333000} * kSectorBytes, "CD de 74 minutes, 333 000 secteurs",
     kCdSystemBytes, 0},
    {"cd80", std::int64_t{360000} * kSectorBytes, "CD de 80 minutes, 360 000 secteurs",
     kCdSystemBytes, 0},
    {"cd90", std::int64_t{405000} * kSectorBytes, "CD de 90 minutes, 405 000 secteurs",
     kCdSystemBytes, 0},
    {"dvd5", std::int64_t{2295104} * kSectorBytes, "DVD simple couche, 2 295 104 secteurs",
     kDvdSystemBytes, kSectorBytes},
    {"dvd9", std::int64_t{4171712} * kSectorBytes, "DVD double couche, 4 171 712 secteurs",
     kDvdSystemBytes, kSectorBytes},
};
const size_t kSizePresetCount = std::size(kSizePresets);

namespace {

// A unit the user may have meant: the same letters in other capitals.
const SizeUnit* likeUnit(std::string_view name) {
    for (const SizeUnit& unit : kSizeUnits) {
        const std::string_view known = unit.name;
        // The lengths must agree before std::equal() runs, since it reads as many characters from
        // `name` as `known` has.
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                // std::tolower() is undefined for negative values, which a plain char holding an
                // accented letter's byte may have, hence the casts.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &unit;
        }
    }
    return nullptr;
}

std::string unknownUnit(std::string_view text, std::string_view rest) {
    // `rest` is what followed the number. Handling the empty case first also makes the front()
    // below valid.
    if (rest.empty()) {
        return "la taille " + quoted(text) + " n'a pas d'unité (unités " + unitList() + ")";
    }
    std::string reason = "unité inconnue " + quoted(rest);
    // The hints go from the most specific cause to the most general, and the first that applies
    // wins. A second separator is looked for anywhere in the rest, since digits and a unit may
    // follow it.
    if (rest.find_first_of(".,") != std::string_view::npos) {
        reason += " : un seul séparateur décimal, point ou virgule (1,5Go ou 1.5Go)";
    } else if (rest.front() == ' ') {
        reason += " : la taille s'écrit sans espace (700Mo)";
    } else if (rest == "Mb" || rest == "Gb" || rest == "kb" || rest == "Kb") {
        // Has to precede the test on capitals, which would answer "Mb" with a suggestion of "MB"
        // and hide the confusion between bits and bytes.
        reason += " : une taille se compte en octets, pas en bits";
    } else if (const SizeUnit* like = likeUnit(rest)) {
        reason += " : les capitales comptent, vouliez-vous " + quoted(like->name) + " ?";
    }
    return reason + " (unités " + unitList() + ")";
}

}  // namespace

// Reads "[N x] preset" or "[N x] number unit". The optional count is taken off first, then the
// remainder is tried as a preset and last as a number with its unit. `option` is the name to blame
// in the errors.
TargetSize parseSize(std::string_view text, const char* option) {
    if (startsNegative(text)) {
        throw InputError(option, quoted(text) + " est négative : une taille est positive");
    }
    TargetSize size;
    std::string_view rest = text;
    // No unit or preset name contains an x, so the first one can only end a count. When what
    // precedes it is not a whole number within kMaxFiles, nothing is removed and the text is
    // refused further down.
    const size_t times = rest.find('x');
    if (times != std::string_view::npos && times > 0) {
        const std::optional<std::int64_t> files = readWhole(rest.substr(0, times), kMaxFiles);
        if (files) {
            if (*files == 0) {
                throw InputError(option, quoted(text) + " : le nombre de fichiers est 0");
            }
            size.files = static_cast<int>(*files);
            rest.remove_prefix(times + 1);
        }
    }
    // Presets are tried before numbers because their names begin with a letter, which
    // readDecimal() would reject. This is the only path that fills in the reserved bytes and the
    // preset's name.
    if (const SizeUnit* preset = findIn(kSizePresets, kSizePresetCount, rest)) {
        size.bytesPerFile = preset->bytes;
        size.systemBytes = preset->reserved;
        size.systemBytesPerFile = preset->reservedPerFile;
        size.preset = preset->name;
        return size;
    }
    const std::optional<Decimal> number = readDecimal(rest);
    if (!number) {
        throw InputError(option, quoted(text) + " n'est ni une taille suivie de son unité ni " +
                                     "un préréglage (" + unitList() + ")");
    }
    const SizeUnit* unit = findIn(kSizeUnits, kSizeUnitCount, rest);
    if (unit == nullptr) {
        throw InputError(option, unknownUnit(text, rest));
    }
    // Dividing the limit by the count keeps the total within kMaxBytes: for "2x700Mo" each file
    // may have at most 2^49 bytes.
    const std::optional<std::int64_t> bytes = scaled(*number, unit->bytes, kMaxBytes / size.files);
    if (!bytes) {
        throw InputError(option, quoted(text) + " est trop grande");
    }
    // Tested on the result and not on the number typed, since "0,5B" also comes to 0 once the
    // fraction is dropped.
    if (*bytes == 0) {
        throw InputError(option, quoted(text) + " est nulle : une taille est positive");
    }
    size.bytesPerFile = *bytes;
    return size;
}

// Like parseSize() but for a single amount: it takes neither a count nor a preset name, and a zero
// such as "0B" is returned, not refused.
std::int64_t parseBytes(std::string_view text, const char* option) {
    if (startsNegative(text)) {
        throw InputError(option, quoted(text) + " est négative : une taille est positive");
    }
    std::string_view rest = text;
    const std::optional<Decimal> number = readDecimal(rest);
    if (!number) {
        throw InputError(
            option,
            quoted(text) + " n'est pas une taille suivie de son unité (unités " + unitList() + ")");
    }
    const SizeUnit* unit = findIn(kSizeUnits, kSizeUnitCount, rest);
    if (unit == nullptr) {
        throw InputError(option, unknownUnit(text, rest));
    }
    const std::optional<std::int64_t> bytes = scaled(*number, unit->bytes, kMaxBytes);
    if (!bytes) {
        throw InputError(option, quoted(text) + " est trop grande");
    }
    return *bytes;
}

std::int64_t parseDuration(std::string_view text) {
    const char* option = "--duration";
    if (startsNegative(text)) {
        throw InputError(option, quoted(text) + " est négative : une durée est positive");
    }
    std::int64_t seconds = 0;
    const size_t colon = text.find(':');
    // Without a colon the text is a number of minutes, not seconds: "115" gives 6900.
    if (colon == std::string_view::npos) {
        const std::optional<std::int64_t> minutes = readWhole(text, kMaxSeconds / 60);
        if (!minutes) {
            throw InputError(
                option,
                quoted(text) + " n'est ni un nombre entier de minutes ni une durée " + "h:mm:ss");
        }
        seconds = *minutes * 60;
    } else {
        // A missing second colon leaves minutes and seconds unset, so "1:59" is refused and not
        // guessed at.
        const size_t second = text.find(':', colon + 1);
        const std::optional<std::int64_t> hours = readWhole(text.substr(0, colon), kMaxSeconds);
        const std::optional<std::int64_t> minutes =
            second == std::string_view::npos
                ? std::nullopt
                : readWhole(text.substr(colon + 1, second - colon - 1), 59);
        const std::optional<std::int64_t> secs = second == std::string_view::npos
                                                     ? std::nullopt
                                                     : readWhole(text.substr(second + 1), 59);
        // The lengths are compared only once all three numbers are known to exist, so `second` is
        // a real position there. Minutes and seconds need exactly two digits, while hours may have
        // any number: "1:5:30" is refused. A third colon ends up in the seconds, which readWhole()
        // rejects.
        if (!hours || !minutes || !secs || second - colon - 1 != 2 ||
            text.size() - second - 1 != 2 || *hours > kMaxSeconds / 3600) {
            throw InputError(option, quoted(text) + " n'est pas une durée h:mm:ss (minutes et " +
                                         "secondes sur deux chiffres, de 00 à 59)");
        }
        // "1:59:30" gives 3600 + 3540 + 30 = 7170.
        seconds = *hours * 3600 + *minutes * 60 + *secs;
    }
    // Rates are obtained by dividing by the duration, so zero must not get through.
    if (seconds == 0) {
        throw InputError(option, quoted(text) + " est nulle : le débit ne peut pas être calculé");
    }
    return seconds;
}

std::int64_t parsePositive(std::string_view text, const char* option) {
    if (startsNegative(text)) {
        throw InputError(option, quoted(text) + " est négatif : la valeur est positive");
    }
    const std::optional<std::int64_t> value = readWhole(text, kMaxWhole);
    if (!value) {
        throw InputError(option, quoted(text) + " n'est pas un nombre entier (au plus " +
                                     std::to_string(kMaxWhole) + ")");
    }
    if (*value == 0) {
        throw InputError(option, quoted(text) + " est nul : la valeur est positive");
    }
    return *value;
}

Fraction parseFrameRate(std::string_view text) {
    const char* option = "--fps";
    if (startsNegative(text)) {
        throw InputError(option, quoted(text) + " est négative : une fréquence est positive");
    }
    std::string_view rest = text;
    const std::optional<Decimal> number = readDecimal(rest);
    Fraction rate;
    // Comes before the two accepted forms are told apart, so that a rate with seven to nine
    // decimals is told what is wrong with it.
    if (number && number->scale > kMaxRateFractionDigits) {
        throw InputError(option, quoted(text) + " a plus de " +
                                     std::to_string(kMaxRateFractionDigits) + " décimales");
    }
    // A decimal rate becomes an exact fraction, not reduced: "29.97" is 2997/100 and "25" is 25/1.
    if (number && rest.empty()) {
        rate.numerator = number->mantissa;
        rate.denominator = powerOfTen(number->scale);
    } else if (number && number->scale == 0 && !rest.empty() && rest.front() == '/') {
        // Only a whole number may stand before the slash; "29.97/1" falls through to the general
        // refusal. The divisor is read as digits only, and zero is refused here since it would
        // later divide.
        const std::optional<std::int64_t> divisor = readWhole(rest.substr(1), kMaxRateDivisor);
        if (!divisor || *divisor == 0) {
            throw InputError(option, quoted(text) + " : le diviseur n'est pas un entier de 1 à " +
                                         std::to_string(kMaxRateDivisor));
        }
        rate.numerator = number->mantissa;
        rate.denominator = *divisor;
    } else {
        throw InputError(option, quoted(text) + " n'est pas une fréquence d'images (25, 29.97 " +
                                     "ou 30000/1001)");
    }
    if (rate.numerator == 0) {
        throw InputError(option, quoted(text) + " est nulle : une fréquence est positive");
    }
    // The bound is on the numerator, not on the rate, so decimals count towards it:
    // "2000000.000000" has a numerator of 2 x 10^12 and is refused, while "2000000" passes.
    if (rate.numerator > kMaxWhole) {
        throw InputError(option, quoted(text) + " est trop grande");
    }
    return rate;
}

std::int64_t parseAudioRate(std::string_view text) {
    const char* option = "--audio";
    if (startsNegative(text)) {
        throw InputError(option, quoted(text) + " est négatif : un débit est positif");
    }
    std::string_view rest = text;
    const std::optional<Decimal> number = readDecimal(rest);
    std::int64_t unit = 0;
    // Units are case-sensitive and differ in base: "128k" is 131072 bits per second and "128kbps"
    // is 128000.
    if (rest == "k") {
        unit = 1024;
    } else if (rest == "kbps") {
        unit = 1000;
    } else if (rest == "bps") {
        unit = 1;
    }
    // Must be tested before the unit. For the bare text "kbps" a unit has been found but there is
    // no number to scale.
    if (!number) {
        throw InputError(
            option, quoted(text) + " n'est pas un débit suivi de son unité (k, " + "kbps ou bps)");
    }
    if (unit == 0) {
        throw InputError(option, (rest.empty() ? "le débit " + quoted(text) + " n'a pas d'unité"
                                               : "unité inconnue " + quoted(rest)) +
                                     " (k : kbit/s de 1024 bits, comme le calculateur ; " +
                                     "kbps : 1000 bits/s ; bps : bits/s)");
    }
    const std::optional<std::int64_t> bits = scaled(*number, unit, kMaxWhole);
    if (!bits) {
        throw InputError(option, quoted(text) + " est trop grand");
    }
    // Catches "0bps" as well as "0,5bps", which is cut down to 0.
    if (*bits == 0) {
        throw InputError(option, quoted(text) + " est nul : une piste audio a un débit positif");
    }
    return *bits;
}

float parseRatio(std::string_view text) {
    const char* option = "--ratio";
    float value = 0.0f;
    const size_t colon = text.find(':');
    // A colon selects the width:height form, in which both terms are whole numbers; "16:9" gives
    // about 1.7778. Anything else is read as a decimal.
    if (colon != std::string_view::npos) {
        const std::optional<std::int64_t> width = readWhole(text.substr(0, colon), kMaxSide);
        const std::optional<std::int64_t> height = readWhole(text.substr(colon + 1), kMaxSide);
        if (!width || !height || *width == 0 || *height == 0) {
            throw InputError(option, quoted(text) + " n'est pas un rapport largeur:hauteur de " +
                                         "deux entiers positifs");
        }
        return static_cast<float>(*width) / static_cast<float>(*height);
    }
    // A decimal comma reads as the point.
    std::string decimal(text);
    std::replace(decimal.begin(), decimal.end(), ',', '.');
    const char* end = decimal.data() + decimal.size();
    // from_chars() ignores the locale, so the point is the separator everywhere, which is why the
    // comma was replaced. The fixed format takes no exponent: in "2e1" reading stops at the e, and
    // the comparison with `end` then refuses the text.
    const auto [stop, error] =
        std::from_chars(decimal.data(), end, value, std::chars_format::fixed);
    // The test for a finite value is needed because from_chars() also reads "inf" and "nan".
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
        throw InputError(option, quoted(text) + " n'est pas un ratio (2.35 ou 16:9)");
    }
    // from_chars() accepts a leading minus, so negative ratios are caught here together with zero.
    if (!(value > 0.0f)) {
        throw InputError(option, quoted(text) + " n'est pas positif");
    }
    return value;
}

FixedSize parseFixedSize(std::string_view text) {
    const char* option = "--fixed";
    const size_t times = text.find('x');
    // The check for a missing x is needed on both sides: npos + 1 wraps around to 0, and the
    // height would then be read from the whole text.
    const std::optional<std::int64_t> width =
        times == std::string_view::npos ? std::nullopt : readWhole(text.substr(0, times), kMaxSide);
    const std::optional<std::int64_t> height = times == std::string_view::npos
                                                   ? std::nullopt
                                                   : readWhole(text.substr(times + 1), kMaxSide);
    if (!width || !height) {
        throw InputError(option, quoted(text) + " n'est pas une taille largeurxhauteur en " +
                                     "pixels (de 1 à " + std::to_string(kMaxSide) + ")");
    }
    // Kept apart from the test above so that "0x224" gets a message of its own. The dimensions are
    // otherwise returned as typed, without rounding to a multiple.
    if (*width == 0 || *height == 0) {
        throw InputError(option, quoted(text) + " a une dimension nulle");
    }
    return FixedSize{static_cast<int>(*width), static_cast<int>(*height)};
}

}  // namespace plan
