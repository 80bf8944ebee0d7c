/*
 * Works out what bit rate a film's video can have and which image size suits it. makePlan checks
 * the request, prices the container, divides the bit budget in exact 128-bit integers, then hands
 * the resulting rate to the engine for the image and its neighbours. That order is needed, since
 * each stage reads what the previous one stored in the Plan. A request with no possible plan
 * raises InputError, while one that merely does not fit is returned with its problem filled in.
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
    // Integer division in C++ drops the fraction toward zero, which would round a negative rate
    // up. -5 / 2 yields -2 with a remainder, and the correction makes it -3.
    Wide quotient = dividend / divisor;
    if (dividend % divisor != 0 && dividend < 0) {
        --quotient;
    }
    return quotient;
}

// Saturates instead of wrapping when a 128-bit result exceeds 64 bits. The lower bound is -kMax,
// so the result can be negated without overflow.
std::int64_t narrow(Wide value) {
    constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp(value, -kMax, kMax));
}

// Whole rates print without decimals; others are cut, not rounded, after the second one.
// 127.9296875 becomes "127.92 kbit/s".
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
    // Written as a negated range test so that NaN is refused too. 2147483520 is the largest float
    // below 2^31, so the conversion to int that follows stays within range.
    if (!(width >= 0.0f && width < 2147483520.0f)) {
        return 0;
    }
    return engine::snapTo16(static_cast<int>(width), "la largeur");
}

// Rates the sizes around the chosen one at the plan's bit rate, so image, bitrate and frameRate
// must be set before the call. For 448 x 192 it tries heights 160, 176, 192, 208 and 224, deriving
// each width from the ratio.
std::vector<Neighbour> neighboursOf(const Plan& plan) {
    std::vector<Neighbour> rows;
    const engine::Image& chosen = plan.image;
    // Stops before the division by the height below, and a plan with no image has no neighbours.
    if (chosen.largeur <= 0 || chosen.hauteur <= 0) {
        return rows;
    }
    const Request& request = plan.request;
    // A fixed size brings its own ratio, 512 / 224 = 2.2857 for example; the request's ratio
    // belongs to the other mode.
    const float ratio =
        request.fixed ? static_cast<float>(chosen.largeur) / static_cast<float>(chosen.hauteur)
                      : request.ratio;
    // A fixed height need not be a multiple of 16, so the steps start from the snapped height
    // while the user's own size keeps its row.
    const int base =
        request.fixed ? engine::snapTo16(chosen.hauteur, "la hauteur") : chosen.hauteur;
    rows.push_back(Neighbour{chosen, true});
    for (int step = -2; step <= 2; ++step) {
        // Computed in 64 bits because an int height near its maximum would overflow when the step
        // is added.
        const std::int64_t hauteur = std::int64_t{base} + std::int64_t{16} * step;
        if (hauteur <= 0 || hauteur > std::numeric_limits<int>::max() - 16) {
            continue;
        }
        const int largeur = widthAt(static_cast<int>(hauteur), ratio);
        // The chosen size is already in the list, so meeting it again here would show it twice.
        if (largeur <= 0 || (largeur == chosen.largeur && hauteur == chosen.hauteur)) {
            continue;
        }
        rows.push_back(Neighbour{
            engine::noterImage(plan.bitrate, plan.frameRate, largeur, static_cast<int>(hauteur)),
            false});
    }
    // The chosen row was inserted first and takes its place by height here; width settles equal
    // heights.
    std::sort(rows.begin(), rows.end(), [](const Neighbour& a, const Neighbour& b) {
        return a.image.hauteur != b.image.hauteur ? a.image.hauteur < b.image.hauteur
                                                  : a.image.largeur < b.image.largeur;
    });
    return rows;
}

}  // namespace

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

// Adding divisor - 1 before dividing rounds a positive quotient up: one second at 2997/100 gives
// (2997 + 99) / 100 = 30 frames. The product is formed in 128 bits because two 64-bit factors can
// overflow.
std::int64_t framesIn(const Fraction& seconds, const Fraction& rate) {
    const Wide product = static_cast<Wide>(seconds.numerator) * rate.numerator;
    const Wide divisor = static_cast<Wide>(seconds.denominator) * rate.denominator;
    return narrow((product + divisor - 1) / divisor);
}

// A last, partly filled audio block counts as a whole one: 25 frames with an interleave of 12 make
// 3 blocks per track. The interleave must be positive, since it divides.
Overhead aviOverhead(std::int64_t frames, size_t audioTracks, std::int64_t interleave, int files) {
    Overhead overhead;
    const std::int64_t blocksPerTrack = (frames + interleave - 1) / interleave;
    overhead.chunks = frames + static_cast<std::int64_t>(audioTracks) * blocksPerTrack;
    overhead.chunkBytes = overhead.chunks * kAviChunkBytes;
    overhead.headerBytes = kAviHeaderBytes * files;
    overhead.bytes = overhead.chunkBytes + overhead.headerBytes;
    return overhead;
}

Plan makePlan(const Request& request) {
    Plan plan;
    plan.request = request;
    // Called for its exception alone, which refuses an unknown format before the engine is asked
    // for its rate.
    nominalFrameRate(request.format);
    plan.frameRate = engine::frameRateOf(request.format);
    if (!request.fixed) {
        plan.targetIndex = engine::targetIndexOf(request.qualite);
        // A target of zero is how an unknown quality name shows itself.
        if (plan.targetIndex == 0.0f) {
            throw InputError("--quality", "« " + request.qualite +
                                              " » n'est pas une qualité (Optimale, Bonne, " +
                                              "Moyenne ou Faible)");
        }
        // The negated comparison also catches NaN; the second test catches infinity.
        if (!(request.ratio > 0.0f) || !std::isfinite(request.ratio)) {
            throw InputError("--ratio", "le ratio n'est pas positif");
        }
    } else if (request.largeur <= 0 || request.hauteur <= 0) {
        throw InputError("--fixed", "la taille fixée a une dimension nulle");
    }

    if (request.container == Container::Avi) {
        plan.overhead = aviOverhead(request.frames, request.audio.size(), request.interleave,
                                    request.size.files);
    }
    // The two kinds are kept apart because a track given by rate costs more as the film gets
    // longer, while a file costs the same bytes whatever the duration.
    Wide rateBits = 0;
    Wide fileBytes = 0;
    for (const AudioTrack& track : request.audio) {
        if (track.source == AudioTrack::Source::Rate) {
            rateBits += track.bitsPerSecond;
        } else {
            fileBytes += track.bytes;
        }
    }
    // Every rate is a whole number of kbit/s rounded down from the exact
    // budget in bits: for the calculator's sizes, whole minutes and audio in
    // its kbit/s, this is its total rate less the audio rates.
    const Wide n = request.seconds.numerator;
    const Wide d = request.seconds.denominator;
    const Wide sizeBits = static_cast<Wide>(request.size.totalBytes()) * 8;
    const Wide videoBits = sizeBits - static_cast<Wide>(plan.overhead.bytes) * 8 - fileBytes * 8;
    // The duration is n/d seconds, so the rate is bits × d / (1024 × n). Two 737280000-byte discs
    // over 7200 s give 11796480000 / 7372800 = 1600.
    plan.totalRate = narrow(floorDivide(sizeBits * d, 1024 * n));
    // Everything is subtracted before the single rounding; rounding each part separately could
    // shift the result by a whole kbit/s.
    plan.videoRate = narrow(floorDivide(videoBits * d - rateBits * n, 1024 * n));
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
        // An engine failure becomes an input error on the size, since the size sets the rate that
        // the engine was given.
        throw InputError("--size",
                         std::string("la taille donne un débit sans résolution : ") + error.what());
    }

    // Zero counts as not fitting too. The option to change depends on the cause: if the video
    // would still get nothing without the container, the audio is to blame, otherwise the
    // container's overhead is.
    if (plan.videoRate <= 0) {
        // Without the container, would the audio alone leave the video nothing?
        const bool audioAlone =
            plan.overhead.bytes == 0 ||
            floorDivide((sizeBits - fileBytes * 8) * d - rateBits * n, 1024 * n) <= 0;
        const std::string outcome =
            request.fixed ? "l'indice de " + plan.image.resolution + " n'est pas positif"
                          : "la résolution est " + plan.image.resolution;
        plan.problemOption = audioAlone ? "--audio" : "--container";
        plan.problem = "le débit vidéo est de " + std::to_string(plan.videoRate) +
                       " kbit/s : l'audio (" + kbit(plan.audioRate) + ")" +
                       (audioAlone ? "" : " et le surcoût du conteneur") +
                       " prend tout le débit total (" + std::to_string(plan.totalRate) +
                       " kbit/s), " + outcome;
    } else if (plan.image.largeur == 0 || plan.image.hauteur == 0) {
        // Here the rate is positive, yet the image found has a zero side, so more room is what is
        // needed.
        plan.problemOption = "--size";
        plan.problem = "le débit vidéo de " + std::to_string(plan.videoRate) +
                       " kbit/s est trop faible pour une image : la résolution est " +
                       plan.image.resolution;
    }
    return plan;
}

}  // namespace plan
