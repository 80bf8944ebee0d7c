/*
 * Turns the option texts of a command line into the Request that the planner computes from, and
 * refuses with an InputError at the first value or combination it cannot use. buildRequest drives
 * the work: it settles the size or rate, then the duration and frame rate, then the tracks and
 * extra files, and last the container with the options that depend on it. The helpers each read
 * one kind of value, either from the text itself or from the file it names. Nothing is kept
 * between calls, but the file helpers pass the cause of a failure through errno, so it must be
 * read before another call can change it.
 */
#include "plan_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "base/errno_text.h"
#include "base/quoting.h"
#include "diagnostic.h"
#include "info_file.h"
#include "noyau.h"

namespace plan {

namespace {

std::string quoted(const std::string& text) {
    return base::quoted(text, base::QuoteStyle::French);
}

// The reason of a failed file operation, in French as the planner's other
// texts; the C library's English text for the rarer ones.
std::string systemReason(int number) {
    switch (number) {
        case ENOENT:
            return "fichier ou dossier introuvable";
        case EACCES:
        case EPERM:
            return "accès refusé";
        case EISDIR:
            return "c'est un dossier";
        case ENOTDIR:
            return "un élément du chemin n'est pas un dossier";
        case ENAMETOOLONG:
            return "nom trop long";
        case ELOOP:
            return "trop de liens symboliques";
        case EIO:
            return "erreur d'entrée-sortie";
        default:
            return base::errnoText(number) + " (errno " + std::to_string(number) + ")";
    }
}

// The size of the regular file `path`, or InputError for `option`.
std::int64_t regularFileSize(const std::string& path, const char* option) {
    // stat follows symbolic links, so a link to a regular file is accepted and measured by its
    // target. errno has a meaning only in the failed branch; a directory or a device succeeds here
    // and gets its own message below.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw InputError(option, quoted(path) + " : " + systemReason(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw InputError(option, quoted(path) + " n'est pas un fichier ordinaire");
    }
    return status.st_size;
}

// True for whatever exists under that name, a directory included: regularFileSize then refuses it
// as not ordinary, instead of its name being tried as a size. When it returns false, errno still
// holds the reason, which sizeOrFile reports.
bool isFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// A size, for an option that takes a file or a size: a text that is
// neither says both.
std::int64_t sizeOrFile(const std::string& text, const char* option) {
    // Taken before anything else runs: this is the errno that the failed stat of isFile left, and
    // parseBytes or the building of the message could overwrite it. Callers must therefore call
    // this straight after isFile has returned false.
    const int unknown = errno;
    try {
        return parseBytes(text, option);
    } catch (const InputError&) {
        // The InputError of parseBytes is replaced, since its reason speaks of a size only, while
        // the user may have mistyped a file name.
        throw InputError(option, quoted(text) + " n'est ni un fichier (" + systemReason(unknown) +
                                     ") ni une taille avec son unité (12Ko, 3000o)");
    }
}

// An audio track known by its exact byte count instead of a bit rate; bitsPerSecond keeps its
// default. Unlike the files of --subtitles and --extra, which may be empty, a file of zero bytes
// is refused.
AudioTrack audioFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw InputError("--audio-file", quoted(path) + " : " + systemReason(errno));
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

// The text must match codecName exactly, so "MP3" in capitals is refused. A codec added to the
// enumeration has to be added to this list and to the message as well.
AudioCodec parseCodec(const std::string& text) {
    for (const AudioCodec codec :
         {AudioCodec::Mp3, AudioCodec::Ac3, AudioCodec::Aac, AudioCodec::Pcm}) {
        if (text == codecName(codec)) {
            return codec;
        }
    }
    throw InputError("--audio-codec",
                     quoted(text) + " n'est pas un codec audio connu (mp3, ac3, aac ou pcm)");
}

// "48000", "48k", "44.1k" or "44,1kHz": hertz.
int parseSampleRate(const std::string& text) {
    const char* option = "--audio-sample-rate";
    std::string number = text;
    std::int64_t scale = 1;
    for (const char* suffix : {"kHz", "k"}) {
        const std::string tail = suffix;
        // The strict comparison keeps at least one character before the suffix: a lone "k" stays
        // whole and goes to parsePositive as it is.
        if (number.size() > tail.size() && number.ends_with(tail)) {
            number.resize(number.size() - tail.size());
            scale = 1000;
            break;
        }
    }
    // Reusing the size reader gives decimals and the comma for free: "44,1k" becomes "44,1ko",
    // 44100 bytes, read as 44100 Hz. Without a suffix only a whole number is accepted.
    const std::int64_t hertz =
        scale == 1 ? parsePositive(number, option) : parseBytes(number + "ko", option);
    // Checked while the value still has 64 bits, so the narrowing to int below cannot lose
    // anything.
    if (hertz < 8000 || hertz > 192000) {
        throw InputError(option, quoted(text) + " n'est pas une fréquence d'échantillonnage (de " +
                                     "8000 à 192000 Hz : 48000, 44100, 44,1k)");
    }
    return static_cast<int>(hertz);
}

// Either the single value for every track or one for each.
template <typename T, typename Parse>
void spread(const std::vector<std::string>& values, std::vector<AudioTrack>& tracks,
            const char* option, T AudioTrack::*member, Parse parse) {
    // Option not given: each track keeps the member's default.
    if (values.empty()) {
        return;
    }
    if (values.size() != 1 && values.size() != tracks.size()) {
        throw InputError(option, std::to_string(values.size()) + " valeurs pour " +
                                     std::to_string(tracks.size()) +
                                     " pistes audio : une seule pour toutes, ou une par piste");
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        // A single value is parsed again for each track; otherwise value i goes to track i, in the
        // order the tracks were added.
        tracks[i].*member = parse(values[values.size() == 1 ? 0 : i]);
    }
}

// A file when one of that name exists, else a size; the subtitles of a size
// are counted as a SubRip file's average cue: 80 bytes, 35 of them its number
// and times.
constexpr std::int64_t kSubRipCueBytes = 80;
// The rest of an average cue, 80 - 35 = 45 bytes, is taken as text.
constexpr std::int64_t kSubRipTimingBytes = 35;

SubtitleTrack subtitleTrack(const std::string& text) {
    SubtitleTrack track;
    if (isFile(text)) {
        track.path = text;
        track.bytes = regularFileSize(text, "--subtitles");
        const SubtitleText cues = readSubRip(text);
        track.entries = cues.entries;
        track.textBytes = cues.textBytes;
        return track;
    }
    // The path stays unset here, as there is no file to read cues from.
    track.bytes = sizeOrFile(text, "--subtitles");
    // Rounded up, so that a started cue counts as one: 12000 bytes give 150 cues, 81 bytes give 2.
    track.entries = (track.bytes + kSubRipCueBytes - 1) / kSubRipCueBytes;
    // 12000 bytes in 150 cues leave 12000 - 150 * 35 = 6750 bytes of text. The floor at 0 serves
    // sizes smaller than the timings they imply: 10 bytes make one cue, and 10 - 35 would be
    // negative.
    track.textBytes = std::max<std::int64_t>(0, track.bytes - track.entries * kSubRipTimingBytes);
    return track;
}

// Only an extra taken from an existing file gets a path; one given as a size carries its bytes
// alone.
ExtraFile extraFile(const std::string& text) {
    ExtraFile extra;
    if (isFile(text)) {
        extra.path = text;
        extra.bytes = regularFileSize(text, "--extra");
    } else {
        extra.bytes = sizeOrFile(text, "--extra");
    }
    return extra;
}

Container parseContainer(const std::string& text) {
    for (const Container container :
         {Container::None, Container::Avi, Container::Mkv, Container::Mp4}) {
        if (text == containerName(container)) {
            return container;
        }
    }
    throw InputError("--container",
                     quoted(text) + " n'est pas un conteneur connu (avi, mkv, " + "mp4 ou none)");
}

// Recognises the name only; whether the muxer can write the chosen container is checked in
// buildRequest, once both are known.
Muxer parseMuxer(const std::string& text) {
    for (const Muxer muxer : {Muxer::Ffmpeg, Muxer::VirtualDub, Muxer::Mkvmerge}) {
        if (text == muxerName(muxer)) {
            return muxer;
        }
    }
    throw InputError("--muxer", quoted(text) + " n'est pas un multiplexeur connu (ffmpeg, " +
                                    "virtualdub ou mkvmerge)");
}

// "5%", "2,5%" or a size: the margin in bytes or in thousandths.
void parseMargin(const std::string& text, Request& request) {
    const char* option = "--margin";
    if (!text.empty() && text.back() == '%') {
        const std::string number = text.substr(0, text.size() - 1);
        // A per cent is 10 thousandths: "2,5" read as 2.5 ko is 2500 bytes, 25.
        const std::int64_t thousandths = parseBytes(number + "ko", option) / 100;
        // "99,9%" gives 999 and passes, "100%" gives 1000 and is refused.
        if (thousandths >= 1000) {
            throw InputError(option, quoted(text) + " : la marge reste sous 100 %");
        }
        request.marginPerMille = thousandths;
        return;
    }
    request.marginBytes = parseBytes(text, option);
}

// The nominal name of a frame rate, or nothing for a rate no format has.
std::optional<std::string> formatOf(const Fraction& rate) {
    // Compares the fractions by cross-multiplication, so no rounding enters and an unreduced rate
    // still matches: 50/2 is PAL because 50 * 1 == 25 * 2.
    const auto is = [&rate](std::int64_t numerator, std::int64_t denominator) {
        return rate.numerator * denominator == numerator * rate.denominator;
    };
    if (is(25, 1)) {
        return "PAL";
    }
    // The decimal and the exact form are different fractions (2997 * 1001 = 2999997, 30000 * 100 =
    // 3000000), so both have to be listed. The same holds for 23.976 below.
    if (is(2997, 100) || is(30000, 1001)) {
        return "NTSC 29.97";
    }
    if (is(23976, 1000) || is(24000, 1001)) {
        return "NTSC 23.976";
    }
    return std::nullopt;
}

}  // namespace

// Counts the cues and the bytes of their text in one pass over the lines. The number and the times
// of a cue are left out of textBytes, and so is whatever precedes the first times line.
SubtitleText readSubRip(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError("--subtitles", quoted(path) + " : " + systemReason(errno));
    }
    // A cue: its number, its times ("-->"), its text lines, a blank line.
    SubtitleText text;
    std::string line;
    bool inText = false;
    std::int64_t lines = 0;
    while (std::getline(in, line)) {
        // Files with CRLF line ends keep the '\r' after getline; without this a blank line would
        // not look empty and would never close a cue.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Tested before the other cases, so a times line opens a new cue even when no blank line
        // closed the previous one.
        if (line.find("-->") != std::string::npos) {
            ++text.entries;
            inText = true;
            lines = 0;
        } else if (line.empty()) {
            inText = false;
        } else if (inText) {
            // The line breaks inside a cue count one byte each, the last one none: "Bonjour" then
            // "Marc" add 7 + (4 + 1) = 12 bytes.
            text.textBytes += static_cast<std::int64_t>(line.size()) + (lines > 0 ? 1 : 0);
            ++lines;
        }
    }
    // Reaching the end of the file sets only eof and fail; bad means that a read broke off, and
    // the partial counts must not be used.
    if (in.bad()) {
        throw InputError("--subtitles", quoted(path) + " : " + systemReason(errno));
    }
    return text;
}

InfoFile readInfoFile(const std::string& path) {
    // The file is opened first: a file that cannot be is one diagnostic,
    // with its reason in French, and nothing more.
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            throw InputError("--info", "le fichier " + quoted(path) +
                                           " ne peut pas être ouvert : " + systemReason(errno));
        }
    }
    // The engine's reader alone: a failure it reports is the refusal's
    // reason, never lines among the plan's.
    std::string failure;
    // Keeps the first non-empty line reported and ignores later ones, as the refusal has room for
    // one reason.
    const engine::infoFile::Report report = [&failure](const std::string& line) {
        if (failure.empty()) {
            failure = line;
        }
    };
    engine::infoFile::Values values;
    try {
        values = engine::infoFile::read(path, report);
    } catch (const NoyauError& error) {
        // The reported line is preferred to the exception's own text, which serves only when
        // nothing was reported.
        throw InputError("--info", failure.empty() ? error.what() : failure);
    }
    // A failure can also be reported without an exception; the values are then refused all the
    // same.
    if (!failure.empty()) {
        throw InputError("--info", failure);
    }
    InfoFile info;
    info.minutes = values.minutes;
    // A bare "NTSC" is given the name of the 29.97 format, as formatOf spells it; other values
    // pass unchanged.
    info.format = values.tvSystem == "NTSC" ? "NTSC 29.97" : values.tvSystem;
    if (info.minutes <= 0) {
        throw InputError("--info", "le fichier " + base::quoted(path, base::QuoteStyle::French) +
                                       " donne une durée de " + std::to_string(info.minutes) +
                                       " minute, le débit ne peut pas être calculé");
    }
    return info;
}

// The order of the steps matters: the format must be known before the frames are counted, all
// tracks must exist before spread runs, and the container and codecs must be set before they are
// checked against each other.
Request buildRequest(const Options& options) {
    Request request;
    if (options.rate) {
        if (!options.size.empty()) {
            throw InputError("--rate", "--rate et --size s'excluent : la taille vient du débit");
        }
        request.videoRate = parsePositive(*options.rate, "--rate");
    } else if (options.size.empty()) {
        throw InputError("--size",
                         "la taille visée manque : donnez --size (ou --rate, le débit "
                         "vidéo dont vient la taille)");
    } else {
        request.size = parseSize(options.size);
    }

    // Exactly one source of the duration is allowed, which lets the branches below treat the last
    // case as --info without testing it again.
    const int durations =
        (options.duration ? 1 : 0) + (options.frames ? 1 : 0) + (options.info ? 1 : 0);
    if (durations != 1) {
        throw InputError("--duration", durations == 0
                                           ? "la durée manque : donnez --duration, --frames "
                                             "ou --info"
                                           : "--duration, --frames et --info s'excluent");
    }
    // Since --frames and --info exclude each other, this also means that a frame rate and an info
    // file never meet below.
    if (options.fps && !options.frames) {
        throw InputError("--fps", "ne va qu'avec --frames");
    }
    std::optional<InfoFile> info;
    if (options.info) {
        info = readInfoFile(*options.info);
    }
    // An explicit --format wins over the one of the info file, and PAL is the fallback.
    request.format = options.format ? *options.format : info ? info->format : "PAL";
    std::optional<Fraction> fps;
    if (options.fps) {
        fps = parseFrameRate(*options.fps);
        // Without a format, the frame rate is the film's: the computation
        // runs at it, under the format that has it when one does.
        if (!options.format) {
            // Replaces the PAL fallback: 25 gives "PAL" again, 30000/1001 gives "NTSC 29.97", and
            // a rate such as 24 leaves the format empty.
            request.format = formatOf(*fps).value_or("");
        }
        request.frameRate = fps;
    }
    // A rate that belongs to no format stands in for the nominal rate itself.
    const Fraction nominal = request.format.empty() ? *fps : nominalFrameRate(request.format);
    if (options.duration) {
        request.seconds = Fraction{parseDuration(*options.duration), 1};
        request.frames = framesIn(request.seconds, nominal);
    } else if (options.frames) {
        request.frames = parsePositive(*options.frames, "--frames");
        // With both --format and --fps, the duration follows the given rate and not the format's.
        const Fraction rate = fps ? *fps : nominal;
        // Kept as a fraction so that nothing is rounded: 30000 frames at 30000/1001 are 30000 *
        // 1001 / 30000, exactly 1001 seconds.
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

    // Tracks given by rate come first, then those given by file, whatever their order on the
    // command line. Values given one per track follow this order: with two --audio and one
    // --audio-file, the third codec is the file's.
    for (const std::string& rate : options.audio) {
        AudioTrack track;
        track.bitsPerSecond = parseAudioRate(rate);
        request.audio.push_back(track);
    }
    for (const std::string& path : options.audioFiles) {
        request.audio.push_back(audioFile(path));
    }
    spread(options.audioCodecs, request.audio, "--audio-codec", &AudioTrack::codec, parseCodec);
    spread(options.audioSampleRates, request.audio, "--audio-sample-rate", &AudioTrack::sampleRate,
           parseSampleRate);
    for (const std::string& text : options.subtitles) {
        request.subtitles.push_back(subtitleTrack(text));
    }
    for (const std::string& text : options.extras) {
        request.extras.push_back(extraFile(text));
    }

    request.container = parseContainer(options.container);
    // The container's default stands unless --muxer replaces it.
    request.muxer = defaultMuxer(request.container);
    if (options.muxer) {
        request.muxer = parseMuxer(*options.muxer);
        if (request.container == Container::None) {
            throw InputError("--muxer", "ne va qu'avec --container avi, mkv ou mp4");
        }
        if (!writes(request.muxer, request.container)) {
            throw InputError("--muxer", std::string(muxerName(request.muxer)) +
                                            " n'écrit pas de fichier " +
                                            containerName(request.container));
        }
    }
    // Has to come after spread, which sets the codecs; before it, each track would still show its
    // default.
    if (request.container == Container::Mp4) {
        for (const AudioTrack& track : request.audio) {
            if (track.codec == AudioCodec::Pcm) {
                throw InputError("--audio-codec", "un fichier mp4 ne porte pas d'audio pcm");
            }
        }
    }
    if (options.interleave) {
        // Tests the muxer finally retained, so VirtualDub counts whether it was asked for or is
        // the default.
        if (request.muxer != Muxer::VirtualDub || request.container != Container::Avi) {
            throw InputError("--interleave",
                             "ne vaut que pour --container avi --muxer virtualdub : ffmpeg et "
                             "mkvmerge placent l'audio paquet par paquet");
        }
        // VirtualDub interleaves every N frames or every N milliseconds.
        const std::string& text = *options.interleave;
        // "500ms" sets the milliseconds and "25" the frames, never both. A lone "ms" is too short
        // for the first case and goes whole to parsePositive.
        if (text.size() > 2 && text.ends_with("ms")) {
            request.interleaveMilliseconds =
                parsePositive(text.substr(0, text.size() - 2), "--interleave");
        } else {
            request.interleave = parsePositive(text, "--interleave");
        }
    }
    if (options.keyInterval) {
        request.keyInterval = parsePositive(*options.keyInterval, "--keyint");
    }
    if (options.margin) {
        parseMargin(*options.margin, request);
    }
    if (options.sourceWidth) {
        const std::int64_t width = parsePositive(*options.sourceWidth, "--source-width");
        // The limit is applied to the 64-bit value, before the cast to int.
        if (width > 65536) {
            throw InputError("--source-width", quoted(*options.sourceWidth) + " est trop grande");
        }
        request.sourceWidth = static_cast<int>(width);
    }

    if (options.fixed) {
        // When both options are present, the message names --quality only.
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
        // Quality and ratio are filled in only when the picture size is left to be determined;
        // with --fixed they keep the defaults of Request.
        request.qualite = options.quality ? *options.quality : "Optimale";
        request.ratio = options.ratio ? parseRatio(*options.ratio) : 2.35f;
    }
    return request;
}

}  // namespace plan
