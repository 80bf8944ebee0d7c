/*
 * Works out how a film fits its target: the rates left for the video on a given size, or the size
 * and disc counts that follow from a given video rate. makePlan validates the request, totals the
 * streams and deducts the container's cost, then hands the resulting bitrate to the engine for an
 * image and lists the sizes around it. Sizes and durations stay exact, as 128-bit integers and
 * fractions, and are rounded once at the end of each formula. Unusable input throws InputError,
 * while a film that does not fit yields a filled plan with a problem text. No state is kept
 * between calls.
 */
#include "planner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plan {

namespace {

using Wide = __int128;

// Division rounding toward minus infinity, for a positive divisor.
Wide floorDivide(Wide dividend, Wide divisor) {
    Wide quotient = dividend / divisor;
    // C++ division truncates toward zero, so a negative dividend with a remainder needs one less:
    // -1500 / 1024 is -1 in C++ but must give -2 here.
    if (dividend % divisor != 0 && dividend < 0) {
        --quotient;
    }
    return quotient;
}

// Saturates instead of wrapping, so an oversized request yields a huge figure and not one with the
// wrong sign. The range is symmetric, which leaves out the lowest 64-bit value.
std::int64_t narrow(Wide value) {
    constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp(value, -kMax, kMax));
}

// A rate for messages: whole values have no decimals, others are cut to two digits after the
// point, so 127.5 gives "127.50 kbit/s".
std::string kbit(double rate) {
    const double whole = std::floor(rate);
    if (whole == rate) {
        return std::to_string(static_cast<std::int64_t>(whole)) + " kbit/s";
    }
    std::string text = std::to_string(rate);
    text.resize(text.find('.') + 3);
    return text + " kbit/s";
}

// The width at `ratio` for `hauteur`, snapped as the calculator snaps; 0 when
// it has none.
int widthAt(int hauteur, float ratio) {
    const float width = static_cast<float>(hauteur) * ratio;
    // Converting a float outside int's range is undefined, so the range is tested first.
    // 2147483520 is the largest float below 2^31, and the negated test also turns NaN away.
    if (!(width >= 0.0f && width < 2147483520.0f)) {
        return 0;
    }
    return engine::snapTo16(static_cast<int>(width), "la largeur");
}

// The chosen image plus up to two heights of 16 pixels on either side, each rated by the engine at
// the plan's bitrate and frame rate. The plan's image, bitrate, frame rate and request must be set
// beforehand. An image with a zero dimension has no neighbours, and the result is empty.
std::vector<Neighbour> neighboursOf(const Plan& plan) {
    std::vector<Neighbour> rows;
    const engine::Image& chosen = plan.image;
    if (chosen.largeur <= 0 || chosen.hauteur <= 0) {
        return rows;
    }
    const Request& request = plan.request;
    // A fixed size carries its own proportions, so the ratio is taken from its width and height
    // and not from the request.
    const float ratio =
        request.fixed ? static_cast<float>(chosen.largeur) / static_cast<float>(chosen.hauteur)
                      : request.ratio;
    // A fixed height need not be a multiple of 16; snapping it first puts the rows on multiples.
    const int base =
        request.fixed ? engine::snapTo16(chosen.hauteur, "la hauteur") : chosen.hauteur;
    rows.push_back(Neighbour{chosen, true});
    // Step 0 matters in fixed mode, where the snapped size can differ from the chosen one. From a
    // height of 288 the candidates are 256, 272, 288, 304 and 320.
    for (int step = -2; step <= 2; ++step) {
        const std::int64_t hauteur = std::int64_t{base} + std::int64_t{16} * step;
        // The sum is made in 64 bits so that it cannot overflow, and this test keeps the later
        // casts to int within range.
        if (hauteur <= 0 || hauteur > std::numeric_limits<int>::max() - 16) {
            continue;
        }
        const int largeur = widthAt(static_cast<int>(hauteur), ratio);
        // Each row is a size of its own: a width that snaps onto the chosen
        // size, or onto another row's, is not shown twice.
        const bool shown = std::any_of(rows.begin(), rows.end(), [&](const Neighbour& row) {
            return row.image.largeur == largeur && row.image.hauteur == hauteur;
        });
        if (largeur <= 0 || shown || (!request.fixed && hauteur == chosen.hauteur)) {
            continue;
        }
        rows.push_back(Neighbour{
            engine::noterImage(plan.bitrate, plan.frameRate, largeur, static_cast<int>(hauteur)),
            false});
    }
    // The chosen row was pushed first so that duplicates could be tested against it; sorting moves
    // it to its place. Width breaks ties, since a fixed size and a snapped one can share a height.
    std::sort(rows.begin(), rows.end(), [](const Neighbour& a, const Neighbour& b) {
        return a.image.hauteur != b.image.hauteur ? a.image.hauteur < b.image.hauteur
                                                  : a.image.largeur < b.image.largeur;
    });
    return rows;
}

}  // namespace

// The rate as an exact fraction, taken from the decimal in the format's name: 29.97 is 2997/100,
// not 30000/1001. Names must match exactly, and any other text, including an empty one, throws.
Fraction nominalFrameRate(const std::string& format) {
    if (format == "PAL") {
        return Fraction{25, 1};
    }
    if (format == "NTSC 29.97") {
        return Fraction{2997, 100};
    }
    if (format == "NTSC 23.976") {
        return Fraction{23976, 1000};
    }
    throw InputError("--format", "« " + format +
                                     " » n'est pas un format connu (PAL, \"NTSC 29.97\" ou " +
                                     "\"NTSC 23.976\")");
}

// Rounds up, so a partly filled last frame counts: 1001/100 seconds at 25/1 is 250.25 and gives
// 251. Both fractions need positive denominators.
std::int64_t framesIn(const Fraction& seconds, const Fraction& rate) {
    const Wide product = static_cast<Wide>(seconds.numerator) * rate.numerator;
    const Wide divisor = static_cast<Wide>(seconds.denominator) * rate.denominator;
    return narrow((product + divisor - 1) / divisor);
}

// The container's cost for the whole set of files, given the budget of one. It describes an
// average file, asks for that file's overhead and adds it once per file. makePlan calls it once
// for a given size, and repeatedly when the size itself is being sought.
Overhead containerOverhead(const Request& request, std::int64_t budgetBytes) {
    if (request.container == Container::None) {
        return Overhead{};
    }
    const std::int64_t files = request.size.files;
    const Wide n = request.seconds.numerator;
    const Wide d = request.seconds.denominator;
    // Each file carries its share of the frames and streams.
    FileLayout file;
    // Rounded up so that the shares cover the film: 100001 frames over 2 files count as 50001
    // each.
    file.frames = (request.frames + files - 1) / files;
    file.frameRate = request.frameRate ? *request.frameRate : nominalFrameRate(request.format);
    file.keyInterval = request.keyInterval;
    file.interleave = request.interleave;
    file.interleaveMilliseconds = request.interleaveMilliseconds;
    file.fileBytes = budgetBytes;
    std::int64_t audioBytes = 0;
    for (const AudioTrack& track : request.audio) {
        AudioStream stream;
        stream.codec = track.codec;
        stream.sampleRate = track.sampleRate;
        // The multiplication comes before the single division, in 128 bits: 131072 bits/s for 5400
        // s over 2 files is 44236800 bytes each. A file track is split evenly.
        stream.bytes = track.source == AudioTrack::Source::Rate
                           ? narrow(static_cast<Wide>(track.bitsPerSecond) * n / (8 * d * files))
                           : track.bytes / files;
        // A file track has no stated rate, so its average comes from its size and the duration,
        // which must not be zero.
        stream.bitsPerSecond = track.source == AudioTrack::Source::Rate
                                   ? track.bitsPerSecond
                                   : narrow(static_cast<Wide>(track.bytes) * 8 * d / n);
        audioBytes += stream.bytes;
        file.audio.push_back(stream);
    }
    // An AVI takes no subtitle streams here; makePlan counts them as files beside the film.
    if (request.container != Container::Avi) {
        for (const SubtitleTrack& track : request.subtitles) {
            file.subtitles.push_back(
                SubtitleStream{(track.entries + files - 1) / files, track.textBytes / files});
        }
    }
    // The video gets what the audio leaves, held at zero when the audio alone exceeds the budget.
    file.videoBytes = std::max<std::int64_t>(0, budgetBytes - audioBytes);
    Overhead one = overheadOf(request.container, request.muxer, file);
    Overhead all;
    for (std::int64_t i = 0; i < files; ++i) {
        all += one;
    }
    return all;
}

namespace {

// Bytes `bytes` take on the disc: whole sectors when the target is a disc.
std::int64_t onDisc(std::int64_t bytes, const TargetSize& size) {
    // A null preset means a plain size with no disc, and the bytes count as they are. On a disc,
    // one byte costs a full sector and an empty file none.
    return size.preset == nullptr ? bytes
                                  : (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
}

std::string bytesText(std::int64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 || bytes == -1 ? " octet" : " octets");
}

}  // namespace

// Runs in a fixed order: checks, stream totals, rates or size, image, then diagnosis. The
// diagnosis comes last because its messages quote the rates and the image's resolution.
Plan makePlan(const Request& request) {
    Plan plan;
    plan.request = request;
    if (request.frameRate && request.format.empty()) {
        const Fraction& rate = *request.frameRate;
        plan.frameRate = static_cast<float>(static_cast<double>(rate.numerator) /
                                            static_cast<double>(rate.denominator));
    } else {
        // Called for its exception alone: an unknown format is refused before the engine is asked
        // for its own rate.
        nominalFrameRate(request.format);
        plan.frameRate = engine::frameRateOf(request.format);
    }
    if (!request.fixed) {
        plan.targetIndex = engine::targetIndexOf(request.qualite);
        // A target index of zero is how an unknown quality shows itself.
        if (plan.targetIndex == 0.0f) {
            throw InputError("--quality", "« " + request.qualite +
                                              " » n'est pas une qualité (Optimale, Bonne, " +
                                              "Moyenne ou Faible)");
        }
        // The negated comparison also refuses NaN; infinity needs the second test.
        if (!(request.ratio > 0.0f) || !std::isfinite(request.ratio)) {
            throw InputError("--ratio", "le ratio n'est pas positif");
        }
    } else if (request.largeur <= 0 || request.hauteur <= 0) {
        throw InputError("--fixed", "la taille fixée a une dimension nulle");
    }

    const Wide n = request.seconds.numerator;
    const Wide d = request.seconds.denominator;
    // Rates and file sizes are summed apart, so that the rates meet the duration in one division
    // instead of one rounding per track.
    Wide rateBits = 0;
    Wide fileBytes = 0;
    for (const AudioTrack& track : request.audio) {
        if (track.source == AudioTrack::Source::Rate) {
            rateBits += track.bitsPerSecond;
        } else {
            fileBytes += track.bytes;
        }
    }
    // Subtitles go in an MKV or MP4 as their text; beside an AVI (or any
    // film file without a container) as their files.
    const bool muxedSubtitles =
        request.container == Container::Mkv || request.container == Container::Mp4;
    Wide subtitleBytes = 0;
    std::int64_t side = 0;
    std::int64_t sideFiles = 0;
    for (const SubtitleTrack& track : request.subtitles) {
        if (muxedSubtitles) {
            subtitleBytes += track.textBytes;
        } else {
            side += onDisc(track.bytes, request.size);
            // The count matters beside the bytes, because the target charges file-system space for
            // each file.
            ++sideFiles;
        }
    }
    for (const ExtraFile& extra : request.extras) {
        side += onDisc(extra.bytes, request.size);
        ++sideFiles;
    }
    const std::int64_t files = request.size.files;
    // What the muxed streams take over the whole film, in bytes, with the rate tracks' bits
    // rounded up to a full byte.
    const std::int64_t audioBytesExact =
        narrow(fileBytes + (rateBits * n + 8 * d - 1) / (8 * d) + subtitleBytes);

    if (request.videoRate) {
        // The size from the rate: the video's bits, the streams and the
        // container's cost for a file of that size, settled in a few rounds
        // since the cost depends on the size (AVI segments, cluster sizes).
        const Wide videoBytes =
            (static_cast<Wide>(*request.videoRate) * 1024 * n + 8 * d - 1) / (8 * d);
        std::int64_t total = narrow(videoBytes) + audioBytesExact;
        for (int round = 0; round < 4; ++round) {
            plan.overhead = containerOverhead(request, total);
            total = narrow(videoBytes) + audioBytesExact + plan.overhead.bytes;
        }
        plan.plannedBytes = total;
        plan.budgetBytes = total;
        // The plan's copy of the request takes the computed size as a single file, which is what
        // the reports then print. The caller's request is left alone, and the code below still
        // reads that one.
        plan.request.size.bytesPerFile = total;
        plan.request.size.files = 1;
        plan.videoRate = *request.videoRate;
        plan.totalRate = narrow(floorDivide(static_cast<Wide>(total) * 8 * d, 1024 * n));
        for (size_t i = 0; i < kSizePresetCount; ++i) {
            const SizeUnit& preset = kSizePresets[i];
            // A disc's room is its capacity less its reserve, the fixed margin and the per-mille
            // margin. The count rounds up: 1500000000 bytes at 700000000 per disc need 3. No room
            // gives 0, which also avoids dividing by zero.
            const std::int64_t room = preset.bytes - preset.reserved - request.marginBytes -
                                      preset.bytes * request.marginPerMille / 1000;
            plan.fits.push_back(Plan::Fit{preset.name, room > 0 ? (total + room - 1) / room : 0});
        }
    } else {
        // Side files are spread over the discs and rounded up, so 3 of them on 2 discs charge each
        // disc for 2.
        plan.fileSystemBytes = request.size.systemBytes +
                               request.size.systemBytesPerFile * ((sideFiles + files - 1) / files);
        plan.marginBytes =
            request.marginBytes + request.size.bytesPerFile * request.marginPerMille / 1000;
        plan.sideBytes = (side + files - 1) / files;
        // Can be zero or negative. The overhead then stays at its default, the rates come out
        // without a usable video rate, and the diagnosis below explains it.
        plan.budgetBytes =
            request.size.bytesPerFile - plan.fileSystemBytes - plan.marginBytes - plan.sideBytes;
        if (plan.budgetBytes > 0) {
            plan.overhead = containerOverhead(request, plan.budgetBytes);
        }
        // Every rate is a whole number of kbit/s rounded down from the exact
        // budget in bits: for the calculator's sizes, whole minutes and audio
        // in its kbit/s, this is its total rate less the audio rates.
        const Wide sizeBits = static_cast<Wide>(plan.budgetBytes) * files * 8;
        const Wide videoBits = sizeBits - static_cast<Wide>(plan.overhead.bytes) * 8 -
                               fileBytes * 8 - subtitleBytes * 8;
        plan.totalRate = narrow(floorDivide(sizeBits * d, 1024 * n));
        // Example: 734003200 bytes for 5400 s give a total of 1061 kbit/s; with one 131072 bits/s
        // track and no overhead the video gets 933. Working from the bits avoids adding up the
        // roundings of separate rates.
        plan.videoRate = narrow(floorDivide(videoBits * d - rateBits * n, 1024 * n));
        if (plan.videoRate > 0) {
            const Wide videoBytes =
                (static_cast<Wide>(plan.videoRate) * 1024 * n + 8 * d - 1) / (8 * d);
            plan.plannedBytes = narrow(videoBytes) + audioBytesExact + plan.overhead.bytes;
            // What rounding the rate down leaves unused, over all files. In the example above,
            // 644889600 bytes of video and 88473600 of audio leave 640000.
            plan.roomLeftBytes = plan.budgetBytes * files - plan.plannedBytes;
        }
    }
    // File tracks join the rate tracks through their average rate; subtitles are not part of this
    // figure.
    plan.audioRate =
        (static_cast<double>(rateBits) +
         static_cast<double>(fileBytes * 8) * static_cast<double>(d) / static_cast<double>(n)) /
        1024.0;
    plan.bitrate = engine::videoBitrate(plan.videoRate, request.divX3);

    try {
        plan.image = request.fixed ? engine::noterImage(plan.bitrate, plan.frameRate,
                                                        request.largeur, request.hauteur)
                                   : engine::determinerImage(plan.bitrate, plan.frameRate,
                                                             plan.targetIndex, request.ratio);
        plan.neighbours = neighboursOf(plan);
    } catch (const NoyauError& error) {
        // The bitrate follows from the rate or from the size, so the engine's failure is reported
        // against whichever option the user gave.
        throw InputError(request.videoRate ? "--rate" : "--size",
                         std::string("le débit ne donne pas de résolution : ") + error.what());
    }

    if (plan.budgetBytes <= 0) {
        // Names the first deduction that applies: a margin, then side files, then the size itself.
        // Side bytes without extras can come from subtitles alone.
        const char* option = request.marginBytes > 0 || request.marginPerMille > 0 ? "--margin"
                             : side > 0 ? (request.extras.empty() ? "--subtitles" : "--extra")
                                        : "--size";
        plan.problemOption = option;
        plan.problem = "il ne reste rien au film : " + bytesText(request.size.bytesPerFile) +
                       " par disque ou fichier, dont " + bytesText(plan.fileSystemBytes) +
                       " pour le système de fichiers, " + bytesText(plan.marginBytes) +
                       " de marge et " + bytesText(plan.sideBytes) + " de fichiers annexes";
    } else if (plan.videoRate <= 0) {
        // What takes the video's bits: the size alone when there is nothing
        // else, the audio when it alone leaves nothing, else the container.
        const Wide withoutOverhead = floorDivide(
            (static_cast<Wide>(plan.budgetBytes) * files * 8 - fileBytes * 8 - subtitleBytes * 8) *
                    d -
                rateBits * n,
            1024 * n);
        const bool nothingElse =
            request.audio.empty() && plan.overhead.bytes == 0 && subtitleBytes == 0;
        const bool audioAlone = !nothingElse && withoutOverhead <= 0;
        const std::string outcome =
            request.fixed ? "l'indice de " + plan.image.resolution + " n'est pas positif"
                          : "la résolution est " + plan.image.resolution;
        if (nothingElse) {
            plan.problemOption = "--size";
            plan.problem = "le débit vidéo est de " + std::to_string(plan.videoRate) +
                           " kbit/s : la taille visée (" + bytesText(request.size.totalBytes()) +
                           ") est trop petite pour la durée, " + outcome;
        } else {
            // Streams that fill the budget without any audio must be subtitles, so that option is
            // named instead.
            plan.problemOption =
                audioAlone ? (request.audio.empty() ? "--subtitles" : "--audio") : "--container";
            plan.problem = "le débit vidéo est de " + std::to_string(plan.videoRate) +
                           " kbit/s : l'audio (" + kbit(plan.audioRate) + ")" +
                           (audioAlone ? "" : " et le surcoût du conteneur") +
                           " prend tout le débit total (" + std::to_string(plan.totalRate) +
                           " kbit/s), " + outcome;
        }
    } else if (plan.image.largeur == 0 || plan.image.hauteur == 0) {
        plan.problemOption = request.videoRate ? "--rate" : "--size";
        plan.problem = "le débit vidéo de " + std::to_string(plan.videoRate) +
                       " kbit/s est trop faible pour une image : la résolution est " +
                       plan.image.resolution;
    }
    // Independent of the problem above: a plan can carry both, and this one does not stop it.
    if (plan.image.largeur > request.sourceWidth) {
        plan.warnings.push_back("l'image prévue (" + plan.image.resolution +
                                ") est plus large que la source (" +
                                std::to_string(request.sourceWidth) +
                                " pixels, 720 au plus pour un DVD) : elle serait agrandie, "
                                "choisissez une qualité ou un ratio qui donne moins");
    }
    return plan;
}

}  // namespace plan
