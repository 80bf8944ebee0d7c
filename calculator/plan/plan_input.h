#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The readers of the planner's command-line values. Each value carries its
// unit, so that no figure is read in a unit the user did not mean. Stateless;
// any thread.
namespace plan {

// A value the planner cannot use: names the option and says why.
class InputError : public std::runtime_error {
public:
    InputError(std::string option, const std::string& reason);
    const std::string& option() const { return option_; }
    const std::string& reason() const { return reason_; }

private:
    std::string option_;
    std::string reason_;
};

// A positive fraction numerator / denominator, both positive.
struct Fraction {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
};

// The target size: `files` files (discs) of `bytesPerFile` bytes each. On a
// disc preset, `systemBytes` of each disc go to its file system.
struct TargetSize {
    std::int64_t bytesPerFile = 0;
    int files = 1;
    std::int64_t systemBytes = 0;
    // And for each further file on a disc.
    std::int64_t systemBytesPerFile = 0;
    const char* preset = nullptr;
    std::int64_t totalBytes() const { return bytesPerFile * files; }
};

// The size units and disc presets, in the order the help lists them. A
// preset's `reserved` bytes are its file system's: the sectors of the
// structures that a disc image of one film file holds, `reservedPerFile` more
// for each further file.
struct SizeUnit {
    const char* name;
    std::int64_t bytes;
    const char* meaning;
    std::int64_t reserved;
    std::int64_t reservedPerFile;
};
extern const SizeUnit kSizeUnits[];
extern const size_t kSizeUnitCount;
extern const SizeUnit kSizePresets[];
extern const size_t kSizePresetCount;

// A sector of a data disc.
constexpr std::int64_t kSectorBytes = 2048;

// "700MB", "700MiB", "645Mo", "4.7GB", "1,5Go", a preset ("cd80") or a
// multiple of either ("2xcd80", "3x700MB"); a fraction of a byte is dropped.
// `option` names the option in the errors.
TargetSize parseSize(std::string_view text, const char* option = "--size");

// A size without multiple nor preset (--extra, --subtitles, --margin): bytes.
std::int64_t parseBytes(std::string_view text, const char* option);

// "1:59:30" (hours, minutes and seconds) or "115" (whole minutes): the
// duration in seconds.
std::int64_t parseDuration(std::string_view text);

// A positive whole number, for `option`.
std::int64_t parsePositive(std::string_view text, const char* option);

// A frame rate: "25", "29.97" or "30000/1001".
Fraction parseFrameRate(std::string_view text);

// An audio rate in bits a second: "128k" (the calculator's kbit/s, 1024 bits),
// "128kbps" (1000 bits) or "128000bps".
std::int64_t parseAudioRate(std::string_view text);

// An aspect ratio as the calculator holds it: "2.35", or "16:9" divided in
// single precision.
float parseRatio(std::string_view text);

// A fixed picture size, "512x224".
struct FixedSize {
    int largeur = 0;
    int hauteur = 0;
};
FixedSize parseFixedSize(std::string_view text);

}  // namespace plan
