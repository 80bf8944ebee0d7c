// Feeds arbitrary bytes, as the content of one of the engine's text files on disk, to the
// engine's file reading: the bounded line reader, the conversion of each line from the
// locale's character set, and the source information file as Noyau::chargerInfo reads it.
// The first byte chooses the character set and the reader's bounds; the rest is the file.
//
// What must hold: the reader hands over lines without their end marks, none longer than its
// bound, and when it reads to the end those lines are the file's (its CR LF, CR and LF alike);
// a line either converts to valid UTF-8 (the same bytes when the set is UTF-8) or is refused
// with std::runtime_error; the information file gives its values or a NoyauError.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/temporary_folder.h"
#include "info_file.h"
#include "locale_text.h"
#include "noyau.h"
#include "testing/fuzz_check.h"
#include "text_file.h"

namespace {

const char* const kCharsets[] = {"UTF-8", "SHIFT_JIS", "CP932", "EUC-JP"};

// `bytes` with CR LF and CR made LF, and a line end added to a last line without one.
std::string lineEndsAsLf(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            text.push_back(bytes[i]);
        }
    }
    if (!text.empty() && text.back() != '\n') {
        text.push_back('\n');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const base::TemporaryFolder folder("engine-file-fuzz");
    if (size == 0) {
        return 0;
    }
    const std::string charset = kCharsets[data[0] & 3];
    engine::textFile::ReadLimits limits;
    limits.lineBytes = std::size_t{16} << ((data[0] >> 2) & 7);
    limits.fileBytes = std::size_t{64} << ((data[0] >> 5) & 7);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = (folder / "file.txt").string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string lines;
    const engine::textFile::ReadResult result = engine::textFile::readLines(
        path,
        [&](std::string_view line) {
            testsupport::fuzzCheck(line.find_first_of("\r\n") == std::string_view::npos);
            testsupport::fuzzCheck(line.size() <= limits.lineBytes);
            lines.append(line).push_back('\n');
            try {
                const std::string utf8 =
                    engine::localeText::convert(std::string(line), "UTF-8", charset);
                // Valid UTF-8: it converts to itself.
                testsupport::fuzzCheck(engine::localeText::convert(utf8, "UTF-8", "UTF-8") == utf8);
                testsupport::fuzzCheck(charset != "UTF-8" || utf8 == line);
            } catch (const std::runtime_error&) {
                // Not in the set: Noyau reports the file and keeps its value empty.
            }
            return false;
        },
        limits);
    if (result.status == engine::textFile::ReadResult::Status::Read) {
        testsupport::fuzzCheck(lines == lineEndsAsLf(bytes));
    } else {
        testsupport::fuzzCheck(result.status == engine::textFile::ReadResult::Status::ReadFailed &&
                               !result.reason.empty());
    }

    try {
        const engine::infoFile::Values values =
            engine::infoFile::read(path, [](const std::string& /*utf8*/) {});
        testsupport::fuzzCheck(values.tvSystem == "PAL" || values.tvSystem == "NTSC");
    } catch (const NoyauError&) {
        // A value Noyau refuses: chargerInfo raises with the duration unchanged.
    }
    return 0;
}
