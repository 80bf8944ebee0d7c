#include "info_duration.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "noyau.h"

namespace engine::infoDuration {

namespace {

// A decimal number: optional sign, digits with an optional point and fraction
// (at least one digit in all), optional exponent. Nothing else is accepted, so
// neither "NaN", "Infinity" nor hexadecimal forms; a value beyond the single
// precision range is refused as well.
std::optional<float> parseDecimal(const std::string& text) {
    size_t i = 0;
    const size_t size = text.size();
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const size_t mantissaStart = i;
    size_t digits = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < size && text[i] == '.') {
        ++i;
        while (i < size && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < size && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < size && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        size_t exponentDigits = 0;
        while (i < size && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != size) {
        return std::nullopt;
    }
    // from_chars takes no plus sign, and reads "-" itself.
    const char* first = text.data() + (text[0] == '+' ? mantissaStart : 0);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(first, text.data() + size, value);
    if (error != std::errc() || end != text.data() + size) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int minutes(const std::string& tvSystem, const std::string& frames, const std::string& path) {
    const float f = tvSystem == "PAL" ? 25.0f : tvSystem == "NTSC" ? 30.0f : 0.0f;
    const std::optional<float> n = parseDecimal(frames);
    if (!n) {
        throw NoyauError("chargerInfo : le nombre d'images \"" + frames + "\" du fichier \"" +
                         path + "\" n'est pas un nombre");
    }
    if (f == 0.0f) {
        throw NoyauError("chargerInfo : le système TV \"" + tvSystem + "\" du fichier \"" + path +
                         "\" n'est ni PAL ni NTSC, la durée ne peut pas être calculée");
    }
    const float minutes = *n / (60.0f * f);
    const float rounded = std::floor(minutes + 0.5f);
    const double wide = rounded;
    if (!(wide >= -2147483648.0 && wide <= 2147483647.0)) {
        throw NoyauError("chargerInfo : la durée de " + frames + " images dépasse la plage des " +
                         "entiers");
    }
    return static_cast<int>(rounded);
}

}  // namespace engine::infoDuration
