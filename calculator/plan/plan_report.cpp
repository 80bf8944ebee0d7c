/*
 * Renders a finished plan twice, as aligned French text for a reader and as one JSON object for
 * scripts, without recomputing any rate or size. Both reports read the request stored inside the
 * plan for the inputs and the plan's own fields for the results, so the plan must be complete
 * before either is called. Small helpers turn numbers into text first; the JSON side then parses
 * that text back, so that a float keeps its short spelling when it becomes a JSON number. The two
 * reports branch on the same conditions: a rate given by the user, a fixed image size, and a
 * container or none.
 */
#include "plan_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace plan {

namespace {

// The shortest digits that read back to the same double. std::to_chars writes no terminating zero,
// so the string is cut at the returned pointer; 64 characters are ample for any double in this
// form.
std::string shortestDouble(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Three decimals, as the window shows the index and the ratio; "-" for a
// value with none.
std::string threeDecimals(float value) {
    // Infinity and NaN would otherwise be printed by "%.3f" as words in the middle of a column of
    // figures.
    if (!std::isfinite(value)) {
        return "-";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(value));
    return buffer;
}

// Whole kbit/s, truncated as the window shows the bit rate.
std::string wholeRate(float value) {
    char buffer[64];
    // "%.0f" alone rounds to nearest, so the fraction is cut first: 1023.7 gives "1023", not
    // "1024".
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(static_cast<double>(value)));
    return buffer;
}

// Whole rates print without decimals and others with two, so 128 gives "128" and 97.65625 gives
// "97.66".
std::string audioRateText(double kbit) {
    char buffer[64];
    if (kbit == std::floor(kbit)) {
        std::snprintf(buffer, sizeof buffer, "%.0f", kbit);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f", kbit);
    }
    return buffer;
}

// Bytes in units of 1024 × 1024 with two decimals, which the report labels "Mo": 734003200 gives
// "700.00".
std::string mebibytes(std::int64_t bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

// Hours, minutes and seconds, with the exact seconds added when the duration has a fraction:
// 10801/2 gives "1:30:00 (5400.5 s)". The clock part is truncated, so the parenthesis is what
// keeps the half second visible. The denominator must not be zero.
std::string durationText(const Fraction& seconds) {
    const double total =
        static_cast<double>(seconds.numerator) / static_cast<double>(seconds.denominator);
    const auto whole = static_cast<std::int64_t>(total);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    std::string text = buffer;
    if (static_cast<double>(whole) != total) {
        text += " (" + shortestDouble(total) + " s)";
    }
    return text;
}

// A number written with the digits of `text`: a whole number as an integer,
// anything else as the double that `text` reads back to, which the JSON
// writer spells with the same fewest digits.
nlohmann::ordered_json jsonNumber(const std::string& text) {
    // An exponent counts as "not whole" because std::to_chars picks the shorter form: 100000 as a
    // float is spelled "1e+05", and the integer parser would stop at the "e". Text that the
    // integer parser cannot consume to its end, or that overflows 64 bits, falls through to the
    // double.
    if (text.find_first_of(".e") == std::string::npos) {
        std::int64_t whole = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (error == std::errc() && end == text.data() + text.size()) {
            return whole;
        }
    }
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Goes through the float's shortest text instead of widening the float: 29.97f widened to double
// would be written 29.969999313354492, while its text gives 29.97.
nlohmann::ordered_json jsonFloat(float value) {
    return std::isfinite(value) ? jsonNumber(shortestText(value)) : nullptr;
}

// The members of an image, added to `object` in the schema's order.
void addImage(nlohmann::ordered_json& object, const engine::Image& image) {
    object["width"] = image.largeur;
    object["height"] = image.hauteur;
    object["resolution"] = image.resolution;
    object["index"] = jsonFloat(image.indice);
    object["final_ratio"] = jsonFloat(image.ratioFinal);
}

}  // namespace

// The float overload of std::to_chars decides the digits here. Passing the value through a double
// first would yield the longer digits needed to identify that double.
std::string shortestText(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string textReport(const Plan& plan) {
    const Request& request = plan.request;
    std::string out;
    // Appends one "label : value" row with the colon in a common column, 20 characters in. A label
    // of 20 characters or more still gets one space before the colon.
    auto line = [&out](const std::string& label, const std::string& value) {
        std::string padded = label;
        // The labels are French and hold accented letters: pad by characters.
        size_t characters = 0;
        for (const char c : label) {
            // In UTF-8 a byte of the form 10xxxxxx continues a character, so those bytes are not
            // counted. "Durée" has 6 bytes but 5 characters and therefore gets 15 spaces.
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        padded.append(characters < 20 ? 20 - characters : 1, ' ');
        out += padded + ": " + value + "\n";
    };

    std::string size = std::to_string(request.size.totalBytes()) +
                       (request.size.totalBytes() == 1 ? " octet (" : " octets (") +
                       mebibytes(request.size.totalBytes()) + " Mo)";
    if (request.size.files > 1) {
        size += ", " + std::to_string(request.size.files) + " fichiers de " +
                std::to_string(request.size.bytesPerFile) + " octets";
    }
    line("Taille visée", size);
    line("Durée",
         durationText(request.seconds) + ", " + std::to_string(request.frames) + " images");
    // An empty format means that the frame rate was given directly, so the rate is shown with its
    // option instead of a TV system name.
    line("Format", (request.format.empty()
                        ? shortestText(plan.frameRate) + " images/s (--fps)"
                        : request.format + " (" + shortestText(plan.frameRate) + " images/s)") +
                       ", DivX " + (request.divX3 ? "3" : "4"));
    if (request.audio.empty()) {
        line("Audio", "aucune piste");
    }
    for (size_t i = 0; i < request.audio.size(); ++i) {
        const AudioTrack& track = request.audio[i];
        // A kbit here is 1024 bits. When the track's rate is not a multiple of that, the exact
        // figure follows the rounded one: 100000 gives "97.66 kbit/s (100000 bits/s)". A track
        // measured from a file shows its path and size instead.
        const std::string value =
            track.source == AudioTrack::Source::Rate
                ? audioRateText(static_cast<double>(track.bitsPerSecond) / 1024.0) + " kbit/s" +
                      (track.bitsPerSecond % 1024 == 0
                           ? ""
                           : " (" + std::to_string(track.bitsPerSecond) + " bits/s)")
                : track.path + ", " + std::to_string(track.bytes) + " octets";
        line("Audio " + std::to_string(i + 1), value);
    }
    for (size_t i = 0; i < request.subtitles.size(); ++i) {
        const SubtitleTrack& track = request.subtitles[i];
        // An empty path means that the size was given as a number, with no file to name.
        line("Sous-titres " + std::to_string(i + 1),
             (track.path.empty() ? std::string("taille donnée") : track.path) + ", " +
                 std::to_string(track.bytes) + " octets, " + std::to_string(track.entries) +
                 " entrées");
    }
    for (size_t i = 0; i < request.extras.size(); ++i) {
        const ExtraFile& extra = request.extras[i];
        line("Annexe " + std::to_string(i + 1),
             (extra.path.empty() ? std::string("taille donnée") : extra.path) + ", " +
                 std::to_string(extra.bytes) + " octets");
    }
    if (request.container == Container::None) {
        line("Conteneur", "aucun, pas de surcoût");
    } else {
        std::string text = std::string(containerName(request.container)) + " (" +
                           muxerName(request.muxer) + "), surcoût " +
                           std::to_string(plan.overhead.bytes) + " octets : en-têtes " +
                           std::to_string(plan.overhead.headerBytes) + ", " +
                           std::to_string(plan.overhead.chunks) + " blocs " +
                           std::to_string(plan.overhead.chunkBytes);
        if (plan.overhead.paddingBytes > 0) {
            text += ", bourrage " + std::to_string(plan.overhead.paddingBytes);
        }
        // The overhead covers all the files together, so its segments are compared with the number
        // of files: two files of one segment each are no reason to mention OpenDML.
        if (request.container == Container::Avi && plan.overhead.segments > request.size.files) {
            text += ", OpenDML " + std::to_string(plan.overhead.segments) + " segments";
        }
        line("Conteneur", text);
    }
    // These deductions explain how the target size shrinks to the film's budget. When the user
    // gives the rate, the size is a result and makePlan fills none of them, so the block is
    // skipped.
    if (!request.videoRate) {
        if (plan.fileSystemBytes > 0) {
            line("Système de fichiers",
                 std::to_string(plan.fileSystemBytes) + " octets par disque (" +
                     (request.size.bytesPerFile > std::int64_t{1} << 30 ? "UDF" : "ISO 9660") +
                     ")");
        }
        if (plan.marginBytes > 0) {
            line("Marge", std::to_string(plan.marginBytes) + " octets par disque ou fichier");
        }
        if (plan.sideBytes > 0) {
            line("Fichiers annexes", std::to_string(plan.sideBytes) + " octets par disque");
        }
        // Shown when something was deducted; otherwise it would repeat the target size.
        if (plan.budgetBytes != request.size.bytesPerFile) {
            line("Place pour le film", std::to_string(plan.budgetBytes) + " octets par fichier");
        }
    }
    line("Débit total", std::to_string(plan.totalRate) + " kbit/s");
    line("Débit audio", audioRateText(plan.audioRate) + " kbit/s");
    std::string video = std::to_string(plan.videoRate) + " kbit/s";
    if (!request.divX3) {
        video += ", " + wholeRate(plan.bitrate) + " kbit/s pour DivX 4 (× 1,024)";
    }
    line("Débit vidéo", video);
    // With a given rate the size and the disc counts are the answer. Otherwise the predicted file
    // is shown, provided makePlan set it, which it does for a positive video rate; a zero here
    // means there is no file to describe.
    if (request.videoRate) {
        line("Taille du fichier", std::to_string(plan.plannedBytes) + " octets (" +
                                      mebibytes(plan.plannedBytes) + " Mo)");
        std::string discs;
        // A count of 0 comes from a preset whose reserve and margins leave no room.
        for (const Plan::Fit& fit : plan.fits) {
            discs += (discs.empty() ? "" : ", ") + std::to_string(fit.discs) + " × " + fit.preset;
        }
        line("Disques", discs);
    } else if (plan.plannedBytes > 0) {
        line("Fichier prévu", std::to_string(plan.plannedBytes) + " octets");
        line("Place restante",
             std::to_string(plan.roomLeftBytes) + " octets" +
                 (request.size.files > 1
                      ? " sur les " + std::to_string(request.size.files) + " disques"
                      : ""));
    }
    // A fixed size was not derived from a quality and a ratio, so neither is quoted, and the index
    // below has no target beside it.
    line("Résolution",
         plan.image.resolution + (request.fixed ? " (fixée)"
                                                : " (" + request.qualite + ", ratio " +
                                                      shortestText(request.ratio) + ")"));
    line("Indice", threeDecimals(plan.image.indice) +
                       (request.fixed ? "" : " (visé " + threeDecimals(plan.targetIndex) + ")"));
    line("Ratio final", threeDecimals(plan.image.ratioFinal));
    if (!plan.neighbours.empty()) {
        out += "\nRésolutions voisines (multiples de 16 au même ratio) :\n";
        out += "     résolution   indice   ratio final\n";
        for (const Neighbour& row : plan.neighbours) {
            char buffer[128];
            // The widths line up with the heading above: 4 characters of marker, then 11 and 6
            // right-aligned. The temporary strings behind the c_str() calls live until snprintf
            // returns.
            std::snprintf(buffer, sizeof buffer, "  %s %11s   %6s   %s\n", row.chosen ? ">" : " ",
                          row.image.resolution.c_str(), threeDecimals(row.image.indice).c_str(),
                          threeDecimals(row.image.ratioFinal).c_str());
            out += buffer;
        }
    }
    // Warnings and the problem come after the complete report, so a plan that cannot work still
    // shows the figures that led there.
    for (const std::string& warning : plan.warnings) {
        out += "\nAttention : " + warning + "\n";
    }
    if (!plan.problem.empty()) {
        out += "\nImpossible : " + plan.problem + "\n";
    }
    return out;
}

// Builds the nested arrays first, then fills the object in schema order; ordered_json keeps
// insertion order, so moving an assignment moves the field in the output.
std::string jsonReport(const Plan& plan) {
    const Request& request = plan.request;
    nlohmann::ordered_json audio = nlohmann::ordered_json::array();
    for (const AudioTrack& track : request.audio) {
        nlohmann::ordered_json item;
        // The keys depend on the source: a rate track has "bits_per_second", a file track has
        // "file" and "bytes". A reader must look at "source" first.
        if (track.source == AudioTrack::Source::Rate) {
            item["source"] = "rate";
            item["bits_per_second"] = track.bitsPerSecond;
        } else {
            item["source"] = "file";
            item["file"] = track.path;
            item["bytes"] = track.bytes;
        }
        item["codec"] = codecName(track.codec);
        item["sample_rate"] = track.sampleRate;
        audio.push_back(std::move(item));
    }
    nlohmann::ordered_json neighbours = nlohmann::ordered_json::array();
    for (const Neighbour& row : plan.neighbours) {
        nlohmann::ordered_json item;
        addImage(item, row.image);
        item["chosen"] = row.chosen;
        neighbours.push_back(std::move(item));
    }
    const double seconds = static_cast<double>(request.seconds.numerator) /
                           static_cast<double>(request.seconds.denominator);
    nlohmann::ordered_json out;
    out["schema"] = "morvadine-plan/1";
    out["size_bytes"] = request.size.totalBytes();
    out["files"] = request.size.files;
    out["bytes_per_file"] = request.size.bytesPerFile;
    // A whole duration becomes an integer, 5400 and not 5400.0, because its text has no point.
    out["duration_seconds"] = jsonNumber(shortestDouble(seconds));
    out["frames"] = request.frames;
    out["format"] = request.format;
    out["frame_rate"] = jsonNumber(shortestText(plan.frameRate));
    out["divx"] = request.divX3 ? 3 : 4;
    out["audio"] = std::move(audio);
    nlohmann::ordered_json subtitles = nlohmann::ordered_json::array();
    for (const SubtitleTrack& track : request.subtitles) {
        nlohmann::ordered_json item;
        // A default-constructed value is JSON null, meaning that the size was given without a
        // file. Both branches are wrapped so that the conditional has a single type.
        item["file"] =
            track.path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(track.path);
        item["bytes"] = track.bytes;
        item["entries"] = track.entries;
        item["text_bytes"] = track.textBytes;
        subtitles.push_back(std::move(item));
    }
    nlohmann::ordered_json extras = nlohmann::ordered_json::array();
    for (const ExtraFile& extra : request.extras) {
        nlohmann::ordered_json item;
        item["file"] =
            extra.path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(extra.path);
        item["bytes"] = extra.bytes;
        extras.push_back(std::move(item));
    }
    out["subtitles"] = std::move(subtitles);
    out["extras"] = std::move(extras);
    out["container"] = containerName(request.container);
    out["muxer"] = request.container == Container::None
                       ? nlohmann::ordered_json()
                       : nlohmann::ordered_json(muxerName(request.muxer));
    // The library reads a list made up of pairs that each start with a string as an object, so
    // each entry must keep that shape; one that does not would turn the whole list into an array.
    out["overhead"] = {{"bytes", plan.overhead.bytes},
                       {"chunks", plan.overhead.chunks},
                       {"chunk_bytes", plan.overhead.chunkBytes},
                       {"header_bytes", plan.overhead.headerBytes},
                       {"padding_bytes", plan.overhead.paddingBytes},
                       {"segments", plan.overhead.segments}};
    out["file_system_bytes"] = plan.fileSystemBytes;
    out["margin_bytes"] = plan.marginBytes;
    out["side_bytes"] = plan.sideBytes;
    out["budget_bytes_per_file"] = plan.budgetBytes;
    out["planned_bytes"] = plan.plannedBytes;
    out["room_left_bytes"] = plan.roomLeftBytes;
    out["reverse"] = request.videoRate.has_value();
    // Starts as an explicit object so that a plan without fits gives {} and not null. Keys are
    // preset names, so a repeated name would overwrite the earlier count.
    nlohmann::ordered_json fits = nlohmann::ordered_json::object();
    for (const Plan::Fit& fit : plan.fits) {
        fits[fit.preset] = fit.discs;
    }
    out["discs_needed"] = std::move(fits);
    out["total_rate"] = plan.totalRate;
    out["audio_rate"] = jsonNumber(shortestDouble(plan.audioRate));
    out["video_rate"] = plan.videoRate;
    out["bitrate"] = jsonNumber(shortestText(plan.bitrate));
    out["mode"] = request.fixed ? "fixed" : "quality";
    // The quality, the target index and the ratio are null in fixed mode, where they play no part
    // in choosing the image.
    out["quality"] =
        request.fixed ? nlohmann::ordered_json() : nlohmann::ordered_json(request.qualite);
    out["target_index"] =
        request.fixed ? nlohmann::ordered_json() : jsonNumber(shortestText(plan.targetIndex));
    out["ratio"] =
        request.fixed ? nlohmann::ordered_json() : jsonNumber(shortestText(request.ratio));
    // The chosen image's members sit directly in the top-level object, under the same names as in
    // each neighbour row.
    addImage(out, plan.image);
    out["neighbours"] = std::move(neighbours);
    out["problem"] =
        plan.problem.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(plan.problem);
    out["warnings"] = plan.warnings;
    // Bytes that are not UTF-8 (a file name in another character set) become
    // U+FFFD: JSON text is UTF-8.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace plan
