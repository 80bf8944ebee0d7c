#include "noyau.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "diagnostic.h"
#include "locale_text.h"
#include "program_starter.h"
#include "text_file.h"

using engine::diagnostic::printError;
using engine::diagnostic::printLine;
namespace localeText = engine::localeText;
namespace textFile = engine::textFile;

namespace {

const char kFichierIni[] = "morvadine.ini";
const char kIniAbsent[] = "le fichier ini n'existe pas";
const char kIniIlisible[] = "impossible de lire le fichier ini";

const float kNotANumber = std::numeric_limits<float>::quiet_NaN();

// Frame rate of the computation for a format name; 0 for a name it does not
// know.
float frameRateOf(const std::string& format) {
    if (format == "PAL") {
        return 25.0f;
    }
    if (format == "NTSC 29.97") {
        return 29.97f;
    }
    if (format == "NTSC 23.976") {
        return 23.976f;
    }
    return 0.0f;
}

// Quality index aimed at by a quality name; 0 for a name without a target.
float targetIndexOf(const std::string& qualite) {
    if (qualite == "Optimale") {
        return 0.30f;
    }
    if (qualite == "Bonne") {
        return 0.25f;
    }
    if (qualite == "Moyenne") {
        return 0.20f;
    }
    if (qualite == "Faible") {
        return 0.15f;
    }
    return 0.0f;
}

// Truncates toward zero. Not-a-number gives 0; a value beyond the 32-bit range
// has no integer and is refused.
int truncateToInt(float value, const char* what) {
    if (std::isnan(value)) {
        return 0;
    }
    const double wide = value;
    if (!(wide > -2147483649.0 && wide < 2147483648.0)) {
        throw NoyauError(std::string("calculer : ") + what + " " + std::to_string(wide) +
                         " dépasse la plage des entiers");
    }
    return static_cast<int>(wide);
}

// Moves a value to a multiple of 16, the remainder taken with the sign of the
// value; a remainder of 8 or more goes up.
int snapTo16(int value, const char* what) {
    const std::int64_t wide = value;
    const std::int64_t remainder = wide % 16;
    const std::int64_t snapped = remainder < 8 ? wide - remainder : wide - remainder + 16;
    if (snapped > std::numeric_limits<int>::max()) {
        throw NoyauError(std::string("calculer : ") + what + " arrondi à 16 " +
                         std::to_string(snapped) + " dépasse la plage des entiers");
    }
    return static_cast<int>(snapped);
}

// A quotient that is not-a-number when the divisor is 0: such a result has no
// finite value, and the window shows not-a-number as 0.0.
float quotient(float dividend, float divisor) {
    return divisor == 0.0f ? kNotANumber : dividend / divisor;
}

std::string resolutionText(int largeur, int hauteur) {
    return std::to_string(largeur) + " x " + std::to_string(hauteur);
}

// Removes leading and trailing blanks and control characters (every byte up to
// the space; in UTF-8 these are whole characters).
std::string trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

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

Noyau::Noyau() {
    chargerParametres();
}

void Noyau::calculer() {
    const float f = frameRateOf(Format);
    if (Duree == 0) {
        throw NoyauError("calculer : la durée est 0, le débit ne peut pas être calculé");
    }
    if (f == 0.0f) {
        throw NoyauError("calculer : le format \"" + Format + "\" n'a pas de fréquence d'images");
    }
    const float q = targetIndexOf(Qualite);
    if (ResolutionFixee) {
        if (Largeur == 0 || Hauteur == 0) {
            throw NoyauError("calculer : la résolution fixée " + resolutionText(Largeur, Hauteur) +
                             " a une dimension nulle");
        }
    } else {
        if (q == 0.0f) {
            throw NoyauError("calculer : la qualité \"" + Qualite + "\" n'a pas d'indice cible");
        }
        if (Ratio == 0.0f) {
            throw NoyauError(
                "calculer : le ratio est 0, la résolution ne peut pas être déterminée");
        }
    }

    // The product 8192 x Taille exceeds 32 bits beyond 256 GB, and 60 x Duree
    // beyond 35 million minutes, so the integer steps are done in 64 bits.
    const std::int64_t total = (std::int64_t{8192} * Taille) / (std::int64_t{60} * Duree);
    const std::int64_t video = total - (std::int64_t{Audio1} + Audio2);
    const float newBitrate = DivX3 ? static_cast<float>(video) : static_cast<float>(video) * 1.024f;

    int newLargeur = Largeur;
    int newHauteur = Hauteur;
    if (!ResolutionFixee) {
        const float s = (1024.0f * newBitrate) / ((f * q) * Ratio);
        const float h = static_cast<float>(std::sqrt(static_cast<double>(s)));
        if (std::isnan(h)) {
            newHauteur = 0;
            newLargeur = 0;
        } else {
            newHauteur = truncateToInt(h, "la hauteur");
            newLargeur = truncateToInt(h * Ratio, "la largeur");
        }
        newHauteur = snapTo16(newHauteur, "la hauteur");
        newLargeur = snapTo16(newLargeur, "la largeur");
    }
    const float largeurF = static_cast<float>(newLargeur);
    const float hauteurF = static_cast<float>(newHauteur);

    bitrate = newBitrate;
    Largeur = newLargeur;
    Hauteur = newHauteur;
    RatioFinal = quotient(largeurF, hauteurF);
    indice = quotient(1024.0f * newBitrate, (f * largeurF) * hauteurF);
    Resolution = resolutionText(newLargeur, newHauteur);
}

void Noyau::chargerInfo(const std::string& path) {
    const std::string tv = trouverInfo("TV system: ", path);
    const std::string frames = trouverInfo("Frames: ", path);
    Format = tv;

    const float f = tv == "PAL" ? 25.0f : tv == "NTSC" ? 30.0f : 0.0f;
    const std::optional<float> n = parseDecimal(frames);
    if (!n) {
        throw NoyauError("chargerInfo : le nombre d'images \"" + frames + "\" du fichier \"" +
                         path + "\" n'est pas un nombre");
    }
    if (f == 0.0f) {
        throw NoyauError("chargerInfo : le système TV \"" + tv + "\" du fichier \"" + path +
                         "\" n'est ni PAL ni NTSC, la durée ne peut pas être calculée");
    }
    const float minutes = *n / (60.0f * f);
    const float rounded = std::floor(minutes + 0.5f);
    const double wide = rounded;
    if (!(wide >= -2147483648.0 && wide <= 2147483647.0)) {
        throw NoyauError("chargerInfo : la durée de " + frames + " images dépasse la plage des " +
                         "entiers");
    }
    Duree = static_cast<int>(rounded);
}

void Noyau::memoriserMPEG2DEC(const std::string& path) {
    MPEG2DEC = path;
    enregistrerParametres();
}

void Noyau::memoriserAvisynth(const std::string& path) {
    Avisynth = path;
    enregistrerParametres();
}

void Noyau::memoriserVobSubPath(const std::string& path) {
    VobSubPath = path;
    enregistrerParametres();
}

void Noyau::memoriserD2V(const std::string& path) {
    D2V = path;
}

void Noyau::enregistrerLettre(const std::string& lettre) {
    IE = lettre;
    enregistrerParametres();
}

void Noyau::enregistrerAVS(const std::string& path) {
    // Computed in 64 bits so that no crop value, however large, overflows.
    const std::int64_t hauteurSource = Format == "PAL" ? 576 : 480;
    const std::int64_t largeurGardee = 720 - std::int64_t{CropGauche} - CropDroite;
    const std::int64_t hauteurGardee = hauteurSource - CropHaut - CropBas;

    std::string script;
    auto line = [&script](const std::string& text) { script += text + "\n"; };
    line("LoadPlugin(\"" + MPEG2DEC + "\")");
    if (VobSub) {
        line("LoadPlugin(\"" + VobSubPath + "\")");
    }
    line("mpeg2source(\"" + D2V + "\")");
    if (Desentrelacer) {
        line("SmartDeinterlace(2,15,true,true,true)");
    }
    line("Crop(" + std::to_string(CropGauche) + "," + std::to_string(CropHaut) + "," +
         std::to_string(largeurGardee) + "," + std::to_string(hauteurGardee) + ")");
    line("BicubicResize(" + std::to_string(Largeur) + "," + std::to_string(Hauteur) + ")");
    if (VobSub) {
        line("VobSub(\"" + VobSubFile + "\")");
    }

    try {
        textFile::replace(path, localeText::toLocale(script));
    } catch (const std::exception& error) {
        printError("enregistrerAVS : le script \"" + path +
                   "\" n'a pas été enregistré : " + error.what());
    }
}

void Noyau::lancerDVD2AVI(const std::string& path) {
    if (lancer(path)) {
        DVD2AVI = path;
        enregistrerParametres();
    }
}

void Noyau::lancerVirtualdub(const std::string& path) {
    if (lancer(path)) {
        Virtualdub = path;
        enregistrerParametres();
    }
}

void Noyau::lancerAVSTool(const std::string& path) {
    if (lancer(path)) {
        AVSTool = path;
        enregistrerParametres();
    }
}

bool Noyau::lancer(const std::string& path) {
    try {
        engine::ProgramStarter::start(path);
        return true;
    } catch (const std::exception& error) {
        printError(error.what());
        return false;
    }
}

void Noyau::chargerParametres() {
    DVD2AVI = trouverChamp("DVD2AVI=", kFichierIni);
    AVSTool = trouverChamp("AVSTOOL=", kFichierIni);
    Virtualdub = trouverChamp("VIRTUALDUB=", kFichierIni);
    MPEG2DEC = trouverChamp("MPEG2DEC=", kFichierIni);
    Avisynth = trouverChamp("AVISYNTH=", kFichierIni);
    VobSubPath = trouverChamp("VOBSUB=", kFichierIni);
    IE = trouverChamp("IE=", kFichierIni);
}

namespace {

enum class Separator { Equals, ColonSpace };

// The value of the first line of `bytes` that begins with `key`: the rest of the
// line after its first separator, trimmed, in UTF-8. Only that line is
// converted from the locale's character set, so a stray byte elsewhere in the
// file does not spoil the lookup. Throws std::runtime_error when the matching
// line cannot be converted.
std::optional<std::string> valueOf(const std::string& bytes, const std::string& key,
                                   Separator separator) {
    const std::string localeKey = localeText::toLocale(key);
    for (std::string_view line : textFile::splitLines(bytes)) {
        if (!line.starts_with(localeKey)) {
            continue;
        }
        const std::string text = localeText::fromLocale(std::string(line));
        const std::string_view mark = separator == Separator::Equals ? "=" : ": ";
        const size_t at = text.find(mark);
        return trimmed(std::string_view(text).substr(at + mark.size()));
    }
    return std::nullopt;
}

}  // namespace

std::string Noyau::trouverChamp(const std::string& key, const std::string& fileName) {
    const textFile::ReadResult file = textFile::read(fileName);
    if (file.status == textFile::ReadResult::Status::CannotOpen) {
        printLine(kIniAbsent);
        return {};
    }
    if (file.status == textFile::ReadResult::Status::ReadFailed) {
        printLine(kIniIlisible);
        return {};
    }
    try {
        return valueOf(file.bytes, key, Separator::Equals).value_or(std::string());
    } catch (const std::exception&) {
        printLine(kIniIlisible);
        return {};
    }
}

void Noyau::enregistrerParametres() {
    const std::string content = "DVD2AVI=" + DVD2AVI + "\n" + "VIRTUALDUB=" + Virtualdub + "\n" +
                                "AVSTOOL=" + AVSTool + "\n" + "MPEG2DEC=" + MPEG2DEC + "\n" +
                                "AVISYNTH=" + Avisynth + "\n" + "VOBSUB=" + VobSubPath + "\n" +
                                "IE=" + IE + "\n";
    try {
        textFile::replace(kFichierIni, localeText::toLocale(content));
    } catch (const std::exception& error) {
        printError(std::string("enregistrerParametres : le fichier \"") + kFichierIni +
                   "\" n'a pas été réécrit, les chemins restent en mémoire : " + error.what());
    }
}

std::string Noyau::trouverInfo(const std::string& key, const std::string& fileName) {
    const textFile::ReadResult file = textFile::read(fileName);
    if (file.status == textFile::ReadResult::Status::CannotOpen) {
        printLine("le fichier info \"" + fileName + "\" ne peut pas être ouvert : " + file.reason);
        return {};
    }
    if (file.status == textFile::ReadResult::Status::ReadFailed) {
        printLine("impossible de lire le fichier info \"" + fileName + "\" : " + file.reason);
        return {};
    }
    try {
        return valueOf(file.bytes, key, Separator::ColonSpace).value_or(std::string());
    } catch (const std::exception& error) {
        printLine("impossible de lire le fichier info \"" + fileName + "\" : " + error.what());
        return {};
    }
}
