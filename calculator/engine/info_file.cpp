/*
 * Looks up the TV system and the frame count by key in an information file and computes the
 * duration from them. A failed lookup is reported and becomes an empty string, so the refusal
 * comes later, from the duration computation.
 */
#include "info_file.h"

#include <exception>

#include "info_duration.h"
#include "line_lookup.h"

namespace engine::infoFile {

std::string valueOf(const std::string& key, const std::string& path, const Report& report) {
    try {
        return lineLookup::valueInFile(path, key, lineLookup::Separator::ColonSpace)
            .value_or(std::string());
    } catch (const lineLookup::ReadFailure& failure) {
        // ReadFailure does not derive from std::exception, so it needs its own handler; the next
        // one takes conversion errors.
        if (failure.status == textFile::ReadResult::Status::CannotOpen) {
            report("le fichier info \"" + path + "\" ne peut pas être ouvert : " + failure.reason);
        } else {
            report("impossible de lire le fichier info \"" + path + "\" : " + failure.reason);
        }
        return {};
    } catch (const std::exception& error) {
        report("impossible de lire le fichier info \"" + path + "\" : " + error.what());
        return {};
    }
}

Values read(const std::string& path, const Report& report) {
    Values values;
    values.tvSystem = valueOf("TV system: ", path, report);
    // A second pass over the file: one that cannot be opened is reported twice before minutes
    // throws on the empty count.
    const std::string frames = valueOf("Frames: ", path, report);
    values.minutes = infoDuration::minutes(values.tvSystem, frames, path);
    return values;
}

}  // namespace engine::infoFile
