#include "plan_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace plan {

namespace {

std::string shortestDouble(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Three decimals, as the window shows the index and the ratio; "-" for a
// value with none.
std::string threeDecimals(float value) {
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
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(static_cast<double>(value)));
    return buffer;
}

std::string audioRateText(double kbit) {
    char buffer[64];
    if (kbit == std::floor(kbit)) {
        std::snprintf(buffer, sizeof buffer, "%.0f", kbit);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f", kbit);
    }
    return buffer;
}

std::string mebibytes(std::int64_t bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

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

std::string shortestText(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string textReport(const Plan& plan) {
    const Request& request = plan.request;
    std::string out;
    auto line = [&out](const std::string& label, const std::string& value) {
        std::string padded = label;
        // The labels are French and hold accented letters: pad by characters.
        size_t characters = 0;
        for (const char c : label) {
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        padded.append(characters < 20 ? 20 - characters : 1, ' ');
        out += padded + ": " + value + "\n";
    };

    std::string size = std::to_string(request.size.totalBytes()) + " octets (" +
                       mebibytes(request.size.totalBytes()) + " Mo)";
    if (request.size.files > 1) {
        size += ", " + std::to_string(request.size.files) + " fichiers de " +
                std::to_string(request.size.bytesPerFile) + " octets";
    }
    line("Taille visée", size);
    line("Durée",
         durationText(request.seconds) + ", " + std::to_string(request.frames) + " images");
    line("Format", request.format + " (" + shortestText(plan.frameRate) + " images/s), DivX " +
                       (request.divX3 ? "3" : "4"));
    if (request.audio.empty()) {
        line("Audio", "aucune piste");
    }
    for (size_t i = 0; i < request.audio.size(); ++i) {
        const AudioTrack& track = request.audio[i];
        const std::string value =
            track.source == AudioTrack::Source::Rate
                ? audioRateText(static_cast<double>(track.bitsPerSecond) / 1024.0) + " kbit/s" +
                      (track.bitsPerSecond % 1024 == 0
                           ? ""
                           : " (" + std::to_string(track.bitsPerSecond) + " bits/s)")
                : track.path + ", " + std::to_string(track.bytes) + " octets";
        line("Audio " + std::to_string(i + 1), value);
    }
    if (request.container == Container::Avi) {
        line("Conteneur", "AVI, surcoût " + std::to_string(plan.overhead.bytes) + " octets (" +
                              std::to_string(plan.overhead.chunks) + " blocs × 24 + " +
                              std::to_string(request.size.files) + " × 2048 d'en-têtes)");
    } else {
        line("Conteneur", "aucun, pas de surcoût");
    }
    line("Débit total", std::to_string(plan.totalRate) + " kbit/s");
    line("Débit audio", audioRateText(plan.audioRate) + " kbit/s");
    std::string video = std::to_string(plan.videoRate) + " kbit/s";
    if (!request.divX3) {
        video += ", " + wholeRate(plan.bitrate) + " kbit/s pour DivX 4 (× 1,024)";
    }
    line("Débit vidéo", video);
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
            std::snprintf(buffer, sizeof buffer, "  %s %11s   %6s   %s\n", row.chosen ? ">" : " ",
                          row.image.resolution.c_str(), threeDecimals(row.image.indice).c_str(),
                          threeDecimals(row.image.ratioFinal).c_str());
            out += buffer;
        }
    }
    if (!plan.problem.empty()) {
        out += "\nImpossible : " + plan.problem + "\n";
    }
    return out;
}

std::string jsonReport(const Plan& plan) {
    const Request& request = plan.request;
    nlohmann::ordered_json audio = nlohmann::ordered_json::array();
    for (const AudioTrack& track : request.audio) {
        nlohmann::ordered_json item;
        if (track.source == AudioTrack::Source::Rate) {
            item["source"] = "rate";
            item["bits_per_second"] = track.bitsPerSecond;
        } else {
            item["source"] = "file";
            item["file"] = track.path;
            item["bytes"] = track.bytes;
        }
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
    out["duration_seconds"] = jsonNumber(shortestDouble(seconds));
    out["frames"] = request.frames;
    out["format"] = request.format;
    out["frame_rate"] = jsonNumber(shortestText(plan.frameRate));
    out["divx"] = request.divX3 ? 3 : 4;
    out["audio"] = std::move(audio);
    out["container"] = request.container == Container::Avi ? "avi" : "none";
    out["overhead"] = {{"bytes", plan.overhead.bytes},
                       {"chunks", plan.overhead.chunks},
                       {"chunk_bytes", plan.overhead.chunkBytes},
                       {"header_bytes", plan.overhead.headerBytes}};
    out["total_rate"] = plan.totalRate;
    out["audio_rate"] = jsonNumber(shortestDouble(plan.audioRate));
    out["video_rate"] = plan.videoRate;
    out["bitrate"] = jsonNumber(shortestText(plan.bitrate));
    out["mode"] = request.fixed ? "fixed" : "quality";
    out["quality"] =
        request.fixed ? nlohmann::ordered_json() : nlohmann::ordered_json(request.qualite);
    out["target_index"] =
        request.fixed ? nlohmann::ordered_json() : jsonNumber(shortestText(plan.targetIndex));
    out["ratio"] =
        request.fixed ? nlohmann::ordered_json() : jsonNumber(shortestText(request.ratio));
    addImage(out, plan.image);
    out["neighbours"] = std::move(neighbours);
    out["problem"] =
        plan.problem.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(plan.problem);
    // Bytes that are not UTF-8 (a file name in another character set) become
    // U+FFFD: JSON text is UTF-8.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace plan
