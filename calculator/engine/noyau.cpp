/*
 * Works out a video bit rate and picture size from a target file size, a duration and audio rates,
 * and looks after the tool paths and script that go with them. The engine functions do the float
 * arithmetic without touching any state; calculer checks the fields, feeds them through those
 * functions and stores the results, which enregistrerAVS later writes into the script. Tool paths
 * are loaded by the constructor and afterwards pass through memoriser, which rewrites the whole
 * settings file from the fields. Bad input to the computation raises NoyauError, whereas failures
 * with scripts, settings and program starts end as printed messages.
 */
#include "noyau.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "diagnostic.h"
#include "info_duration.h"
#include "info_file.h"
#include "line_lookup.h"
#include "locale_text.h"
#include "program_starter.h"
#include "text_file.h"

using engine::diagnostic::printError;
using engine::diagnostic::printLine;
namespace lineLookup = engine::lineLookup;
namespace localeText = engine::localeText;
namespace textFile = engine::textFile;

namespace {

const char kFichierIni[] = "morvadine.ini";
const char kIniAbsent[] = "le fichier ini n'existe pas";
const char kIniIlisible[] = "impossible de lire le fichier ini";

const float kNotANumber = std::numeric_limits<float>::quiet_NaN();

// Truncates toward zero. Not-a-number gives 0; a value beyond the 32-bit range
// has no integer and is refused.
int truncateToInt(float value, const char* what) {
    // Tested first because not-a-number fails both comparisons below and would otherwise be
    // refused as out of range.
    if (std::isnan(value)) {
        return 0;
    }
    // The lower bound -2147483649 has no exact float, so the test is made in double. Both bounds
    // are exclusive: -2147483648.0 passes, 2147483648.0 does not. Converting a value outside them
    // to int would be undefined behaviour.
    const double wide = value;
    if (!(wide > -2147483649.0 && wide < 2147483648.0)) {
        throw NoyauError(std::string("calculer : ") + what + " " + std::to_string(wide) +
                         " dépasse la plage des entiers");
    }
    return static_cast<int>(wide);
}

// A quotient that is not-a-number when the divisor is 0: such a result has no
// finite value, and the window shows not-a-number as 0.0.
float quotient(float dividend, float divisor) {
    return divisor == 0.0f ? kNotANumber : dividend / divisor;
}

std::string resolutionText(int largeur, int hauteur) {
    return std::to_string(largeur) + " x " + std::to_string(hauteur);
}

}  // namespace

namespace engine {

// The match is exact. A plain "NTSC", which chargerInfo can store in Format, gives 0, so calculer
// refuses it until one of the two full NTSC names is set.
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

float videoBitrate(std::int64_t videoRate, bool divX3) {
    return divX3 ? static_cast<float>(videoRate) : static_cast<float>(videoRate) * 1.024f;
}

// With a positive value, 209 leaves 1 and becomes 208, while 491 leaves 11 and becomes 496. A
// negative value has a remainder of 0 or below, so it always moves toward zero: -20 becomes -16.
int snapTo16(int value, const char* what) {
    const std::int64_t wide = value;
    const std::int64_t remainder = wide % 16;
    const std::int64_t snapped = remainder < 8 ? wide - remainder : wide - remainder + 16;
    // Only the upward step can leave the range: 2147483647 leaves 15 and would become 2147483648.
    // The 64-bit arithmetic lets that be seen before the cast.
    if (snapped > std::numeric_limits<int>::max()) {
        throw NoyauError(std::string("calculer : ") + what + " arrondi à 16 " +
                         std::to_string(snapped) + " dépasse la plage des entiers");
    }
    return static_cast<int>(snapped);
}

Image noterImage(float bitrate, float frameRate, int largeur, int hauteur) {
    const float largeurF = static_cast<float>(largeur);
    const float hauteurF = static_cast<float>(hauteur);
    Image image;
    image.largeur = largeur;
    image.hauteur = hauteur;
    image.ratioFinal = quotient(largeurF, hauteurF);
    // The sides are multiplied as floats, so a large width times height cannot overflow an int.
    // Regrouping the factors could change the last bits of the result.
    image.indice = quotient(1024.0f * bitrate, (frameRate * largeurF) * hauteurF);
    image.resolution = resolutionText(largeur, hauteur);
    return image;
}

// Solves the index formula of noterImage for the height: with width = ratio x height, height
// squared is 1024 x bitrate / (frameRate x targetIndex x ratio). For 752 kbit/s, 25 images, index
// 0.30 and ratio 2.35 this gives about 43690.7, so a height near 209.02 and a width near 491.2,
// snapped to 496 x 208.
Image determinerImage(float bitrate, float frameRate, float targetIndex, float ratio) {
    const float s = (1024.0f * bitrate) / ((frameRate * targetIndex) * ratio);
    const float h = static_cast<float>(std::sqrt(static_cast<double>(s)));
    int hauteur = 0;
    int largeur = 0;
    // A negative bit rate with a positive ratio makes the root not-a-number; both sides then stay
    // 0.
    if (!std::isnan(h)) {
        hauteur = truncateToInt(h, "la hauteur");
        // The width comes from the untruncated height, so the fraction dropped from the height is
        // not magnified by the ratio.
        largeur = truncateToInt(h * ratio, "la largeur");
    }
    hauteur = snapTo16(hauteur, "la hauteur");
    largeur = snapTo16(largeur, "la largeur");
    // The rating uses the snapped sides, so it differs slightly from the targets: 496 x 208 in the
    // example above gives a ratio of about 2.385 and an index of about 0.299.
    return noterImage(bitrate, frameRate, largeur, hauteur);
}

}  // namespace engine

Noyau::Noyau() {
    chargerParametres();
}

void Noyau::calculer() {
    const float f = engine::frameRateOf(Format);
    // Guards the integer division by the duration further down, which would be undefined for 0.
    if (Duree == 0) {
        throw NoyauError("calculer : la durée est 0, le débit ne peut pas être calculé");
    }
    if (f == 0.0f) {
        throw NoyauError("calculer : le format \"" + Format + "\" n'a pas de fréquence d'images");
    }
    const float q = engine::targetIndexOf(Qualite);
    if (ResolutionFixee) {
        if (Largeur == 0 || Hauteur == 0) {
            throw NoyauError("calculer : la résolution fixée " + resolutionText(Largeur, Hauteur) +
                             " a une dimension nulle");
        }
    } else {
        // Checked only in determined mode, where the index is a divisor; a fixed size ignores the
        // quality.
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
    // Audio1 is widened before the addition so that the sum cannot overflow. With the default 645
    // and 128 and a duration of 100, total is 5283840 / 6000 = 880, truncated, and video is 752.
    // Audio rates above the total make video negative.
    const std::int64_t video = total - (std::int64_t{Audio1} + Audio2);
    const float newBitrate = engine::videoBitrate(video, DivX3);
    engine::Image image = ResolutionFixee ? engine::noterImage(newBitrate, f, Largeur, Hauteur)
                                          : engine::determinerImage(newBitrate, f, q, Ratio);

    // Everything that can throw has run by now, so a refused computation leaves the previous
    // results whole.
    bitrate = newBitrate;
    Largeur = image.largeur;
    Hauteur = image.hauteur;
    RatioFinal = image.ratioFinal;
    indice = image.indice;
    Resolution = std::move(image.resolution);
}

void Noyau::chargerInfo(const std::string& path) {
    const std::string tv = trouverInfo("TV system: ", path);
    const std::string frames = trouverInfo("Frames: ", path);
    Format = tv;
    // If minutes throws, the assignment to Duree never happens, but Format already holds the new
    // text.
    Duree = engine::infoDuration::minutes(tv, frames, path);
}

void Noyau::memoriserMPEG2DEC(const std::string& path) {
    memoriser(MPEG2DEC, path, "memoriserMPEG2DEC");
}

void Noyau::memoriserAvisynth(const std::string& path) {
    memoriser(Avisynth, path, "memoriserAvisynth");
}

void Noyau::memoriserVobSubPath(const std::string& path) {
    memoriser(VobSubPath, path, "memoriserVobSubPath");
}

void Noyau::memoriserD2V(const std::string& path) {
    D2V = path;
}

void Noyau::enregistrerLettre(const std::string& lettre) {
    memoriser(IE, lettre, "enregistrerLettre");
}

// Each script line works on the clip left by the line before it, so the order matters: plugins are
// loaded before their functions are used, deinterlacing precedes the resize that would blend the
// fields, and subtitles are drawn at the final size.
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
    // Crop takes left, top, width and height, hence the kept sizes rather than the right and
    // bottom margins. PAL with 8 cropped left and right and 72 top and bottom gives
    // Crop(8,72,704,432).
    line("Crop(" + std::to_string(CropGauche) + "," + std::to_string(CropHaut) + "," +
         std::to_string(largeurGardee) + "," + std::to_string(hauteurGardee) + ")");
    line("BicubicResize(" + std::to_string(Largeur) + "," + std::to_string(Hauteur) + ")");
    if (VobSub) {
        line("VobSub(\"" + VobSubFile + "\")");
    }

    try {
        // The conversion happens before replace is called, so a script the locale cannot hold
        // never reaches the file, and its error is reported by the same handler.
        textFile::replace(path, localeText::toLocale(script));
    } catch (const std::exception& error) {
        printError("enregistrerAVS : le script \"" + path +
                   "\" n'a pas été enregistré : " + error.what());
    }
}

void Noyau::lancerDVD2AVI(const std::string& path) {
    if (lancer(path)) {
        memoriser(DVD2AVI, path, "lancerDVD2AVI");
    }
}

void Noyau::lancerVirtualdub(const std::string& path) {
    if (lancer(path)) {
        memoriser(Virtualdub, path, "lancerVirtualdub");
    }
}

void Noyau::lancerAVSTool(const std::string& path) {
    if (lancer(path)) {
        memoriser(AVSTool, path, "lancerAVSTool");
    }
}

void Noyau::memoriser(std::string& field, const std::string& value, const char* operation) {
    // A value the settings file cannot hold would make every later rewrite
    // fail; it is refused alone, so that the other entries still persist.
    try {
        // Only the check matters here, so the converted text is dropped; the field keeps UTF-8.
        static_cast<void>(localeText::toLocale(value));
    } catch (const std::exception& error) {
        printError(std::string(operation) + " : le chemin \"" + value +
                   "\" ne peut pas être écrit dans le fichier \"" + kFichierIni +
                   "\", la valeur précédente \"" + field + "\" est gardée : " + error.what());
        return;
    }
    field = value;
    enregistrerParametres();
}

// True means that the process was created, not that it ran well. Catching the failure here lets
// the three callers simply skip memoriser.
bool Noyau::lancer(const std::string& path) {
    try {
        engine::ProgramStarter::start(path);
        return true;
    } catch (const std::exception& error) {
        printError(error.what());
        return false;
    }
}

// The keys must match those written by enregistrerParametres. A key spelled differently would load
// as empty, and the next rewrite would then store that empty value.
void Noyau::chargerParametres() {
    DVD2AVI = trouverChamp("DVD2AVI=", kFichierIni);
    AVSTool = trouverChamp("AVSTOOL=", kFichierIni);
    Virtualdub = trouverChamp("VIRTUALDUB=", kFichierIni);
    MPEG2DEC = trouverChamp("MPEG2DEC=", kFichierIni);
    Avisynth = trouverChamp("AVISYNTH=", kFichierIni);
    VobSubPath = trouverChamp("VOBSUB=", kFichierIni);
    IE = trouverChamp("IE=", kFichierIni);
}

// A key missing from a readable file gives an empty text without a message. Failures are caught
// too, so the constructor completes with empty paths.
std::string Noyau::trouverChamp(const std::string& key, const std::string& fileName) {
    try {
        return lineLookup::valueInFile(fileName, key, lineLookup::Separator::Equals)
            .value_or(std::string());
    } catch (const lineLookup::ReadFailure& failure) {
        // Only a file that is not there is missing: one that may not be read
        // is kept, and its rewrite refused, so the stored paths are not lost.
        const bool absent =
            failure.status == textFile::ReadResult::Status::CannotOpen &&
            (failure.error == ENOENT || failure.error == ENOTDIR || failure.error == EISDIR);
        printLine(absent ? kIniAbsent : kIniIlisible);
        return {};
    } catch (const std::exception&) {
        printLine(kIniIlisible);
        return {};
    }
}

// Writes all seven fields, including values placed there by plain setters, which memoriser has not
// checked against the locale.
void Noyau::enregistrerParametres() {
    const std::string content = "DVD2AVI=" + DVD2AVI + "\n" + "VIRTUALDUB=" + Virtualdub + "\n" +
                                "AVSTOOL=" + AVSTool + "\n" + "MPEG2DEC=" + MPEG2DEC + "\n" +
                                "AVISYNTH=" + Avisynth + "\n" + "VOBSUB=" + VobSubPath + "\n" +
                                "IE=" + IE + "\n";
    try {
        // RespectMode matters because an unreadable file has left the fields empty; replacing it
        // would wipe the paths it still holds.
        textFile::replace(kFichierIni, localeText::toLocale(content),
                          textFile::Existing::RespectMode);
    } catch (const std::exception& error) {
        printError(std::string("enregistrerParametres : le fichier \"") + kFichierIni +
                   "\" n'a pas été réécrit, les chemins restent en mémoire : " + error.what());
    }
}

// Unlike trouverChamp, this catches nothing, so an exception from the lookup passes through
// chargerInfo to its caller before any field changes.
std::string Noyau::trouverInfo(const std::string& key, const std::string& fileName) {
    return engine::infoFile::valueOf(key, fileName, printLine);
}
