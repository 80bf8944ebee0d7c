#include "plan_options.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/errno_text.h"
#include "base/quoting.h"
#include "diagnostic.h"
#include "info_file.h"
#include "noyau.h"

namespace plan {

namespace {

AudioTrack audioFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw InputError("--audio-file", base::quoted(path, base::QuoteStyle::French) + " : " +
                                             base::errnoText(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw InputError("--audio-file", base::quoted(path, base::QuoteStyle::French) +
                                             " n'est pas un fichier ordinaire");
    }
    if (status.st_size <= 0) {
        throw InputError("--audio-file",
                         base::quoted(path, base::QuoteStyle::French) + " est vide");
    }
    AudioTrack track;
    track.source = AudioTrack::Source::File;
    track.path = path;
    track.bytes = status.st_size;
    return track;
}

}  // namespace

InfoFile readInfoFile(const std::string& path) {
    // The engine's reader alone: the diagnostic lines of a file it cannot
    // read go to standard error, never among the plan's lines.
    engine::infoFile::Values values;
    try {
        values = engine::infoFile::read(path, engine::diagnostic::printError);
    } catch (const NoyauError& error) {
        throw InputError("--info", error.what());
    }
    InfoFile info;
    info.minutes = values.minutes;
    info.format = values.tvSystem == "NTSC" ? "NTSC 29.97" : values.tvSystem;
    if (info.minutes <= 0) {
        throw InputError("--info", "le fichier " + base::quoted(path, base::QuoteStyle::French) +
                                       " donne une durée de " + std::to_string(info.minutes) +
                                       " minute, le débit ne peut pas être calculé");
    }
    return info;
}

Request buildRequest(const Options& options) {
    Request request;
    request.size = parseSize(options.size);

    const int durations =
        (options.duration ? 1 : 0) + (options.frames ? 1 : 0) + (options.info ? 1 : 0);
    if (durations != 1) {
        throw InputError("--duration", durations == 0
                                           ? "la durée manque : donnez --duration, --frames "
                                             "ou --info"
                                           : "--duration, --frames et --info s'excluent");
    }
    if (options.fps && !options.frames) {
        throw InputError("--fps", "ne va qu'avec --frames");
    }
    std::optional<InfoFile> info;
    if (options.info) {
        info = readInfoFile(*options.info);
    }
    request.format = options.format ? *options.format : info ? info->format : "PAL";
    const Fraction nominal = nominalFrameRate(request.format);
    if (options.duration) {
        request.seconds = Fraction{parseDuration(*options.duration), 1};
        request.frames = framesIn(request.seconds, nominal);
    } else if (options.frames) {
        request.frames = parsePositive(*options.frames, "--frames");
        const Fraction rate = options.fps ? parseFrameRate(*options.fps) : nominal;
        request.seconds = Fraction{request.frames * rate.denominator, rate.numerator};
    } else {
        request.seconds = Fraction{std::int64_t{info->minutes} * 60, 1};
        request.frames = framesIn(request.seconds, nominal);
    }

    if (options.divx != "3" && options.divx != "4") {
        throw InputError("--divx",
                         base::quoted(options.divx, base::QuoteStyle::French) + " n'est ni 3 ni 4");
    }
    request.divX3 = options.divx == "3";

    for (const std::string& rate : options.audio) {
        AudioTrack track;
        track.bitsPerSecond = parseAudioRate(rate);
        request.audio.push_back(track);
    }
    for (const std::string& path : options.audioFiles) {
        request.audio.push_back(audioFile(path));
    }

    if (options.container == "avi") {
        request.container = Container::Avi;
    } else if (options.container != "none") {
        throw InputError("--container", base::quoted(options.container, base::QuoteStyle::French) +
                                            " n'est ni avi ni none");
    }
    if (options.interleave) {
        request.interleave = parsePositive(*options.interleave, "--interleave");
    }

    if (options.fixed) {
        if (options.quality || options.ratio) {
            throw InputError("--fixed", std::string("exclut ") +
                                            (options.quality ? "--quality" : "--ratio") +
                                            " : une taille fixée est notée, pas déterminée");
        }
        const FixedSize fixed = parseFixedSize(*options.fixed);
        request.fixed = true;
        request.largeur = fixed.largeur;
        request.hauteur = fixed.hauteur;
    } else {
        request.qualite = options.quality ? *options.quality : "Optimale";
        request.ratio = options.ratio ? parseRatio(*options.ratio) : 2.35f;
    }
    return request;
}

}  // namespace plan
