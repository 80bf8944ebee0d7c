/*
 * Builds in memory the resources that make a launcher into an application, and decodes a
 * string-table block back into text. deliverableResources joins the results of the two builders
 * with a finished class container, which it takes as it comes. Encoding the string table is left
 * to the platform code, and decodeStringTableBlock does the reverse for readers. An unusable main
 * class name throws, while a malformed block returns nothing and an error text, so that a caller
 * can report it and go on.
 */
#include "payload/deliverable_resources.h"

#include <utility>

#include "payload/payload_error.h"
#include "platform/utf16.h"

namespace payload {

std::vector<std::string> launcherStrings() {
    // A block holds sixteen strings, so the slots not set below stay empty. The index is the
    // string number less 38192: 38200 goes to slot 8 and 38205 to slot 13. Changing
    // kStringTableBlock shifts this base, and the numbers below must then move with it or they
    // index outside the vector.
    std::vector<std::string> strings(16);
    // The first sentence is followed by two blanks, as the launcher has always
    // stored these texts.
    strings[38200 - kFirstStringNumber] =
        "The Microsoft virtual machine does not support this application.";
    strings[38201 - kFirstStringNumber] =
        "Unable to start the application.  The Microsoft virtual machine cannot be found.";
    strings[38202 - kFirstStringNumber] =
        "Unable to start the application.  Unable to locate class file.";
    strings[38203 - kFirstStringNumber] =
        "Unable to start the application.  Invalid class resource.";
    strings[38204 - kFirstStringNumber] =
        "Unable to start the application.  No main class specified.";
    strings[38205 - kFirstStringNumber] =
        "Unable to start the application.  You may need to install a newer Microsoft virtual "
        "machine.";
    return strings;
}

platform::ResourceEntry stringTableResource() {
    return {platform::kResourceTypeString, kStringTableBlock, kStringTableLanguage,
            platform::encodeStringTableBlock(launcherStrings())};
}

platform::ResourceEntry mainClassResource(std::string_view mainClass) {
    if (mainClass.empty()) {
        throw PayloadError("main class: the name is empty");
    }
    // A reader takes the name up to the first NUL, as listMainClass does, so a NUL inside it would
    // cut it short.
    if (mainClass.find('\0') != std::string_view::npos) {
        throw PayloadError("main class: the name holds a NUL byte");
    }
    // The added 1 is the closing NUL: a name of 1023 bytes just fits, one of 1024 is refused.
    if (mainClass.size() + 1 > kMaxMainClassResourceSize) {
        throw PayloadError("main class: the name is " + std::to_string(mainClass.size()) +
                           " bytes long, but with its NUL it must fit in " +
                           std::to_string(kMaxMainClassResourceSize) + " bytes");
    }
    platform::ResourceEntry entry{
        platform::kResourceTypeRcData, kMainClassResource, kNeutralLanguage, {}};
    entry.data.assign(mainClass.begin(), mainClass.end());
    entry.data.push_back(0);
    return entry;
}

std::vector<platform::ResourceEntry> deliverableResources(std::string_view mainClass,
                                                          std::vector<std::uint8_t> container) {
    std::vector<platform::ResourceEntry> entries;
    entries.push_back(stringTableResource());
    entries.push_back(mainClassResource(mainClass));
    // Moved, so that the container's bytes need not be copied again.
    entries.push_back({platform::kResourceTypeRcData, kClassContainerResource, kNeutralLanguage,
                       std::move(container)});
    return entries;
}

// Each string is a 16-bit little-endian count of UTF-16 units followed by the units, with no
// terminator: 02 00 48 00 69 00 is "Hi", and 00 00 is an empty string. Sixteen empty strings thus
// take 32 bytes.
std::optional<std::vector<std::string>> decodeStringTableBlock(std::span<const std::uint8_t> block,
                                                               std::string* error) {
    std::vector<std::string> strings;
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // pos does not pass block.size(), so this subtraction cannot wrap.
        if (block.size() - pos < 2) {
            if (error) {
                *error = "string " + std::to_string(i) + ": length cut short at byte " +
                         std::to_string(pos) + " of " + std::to_string(block.size());
            }
            return std::nullopt;
        }
        const std::size_t length = block[pos] | (block[pos + 1] << 8);
        pos += 2;
        // Counted in whole units: with 5 bytes left there is room for 2, so a length of 3 is
        // refused before anything is read.
        if ((block.size() - pos) / 2 < length) {
            if (error) {
                *error = "string " + std::to_string(i) + ": " + std::to_string(length) +
                         " units at byte " + std::to_string(pos) + " run past the end (" +
                         std::to_string(block.size()) + " bytes)";
            }
            return std::nullopt;
        }
        std::u16string units(length, u'\0');
        for (std::size_t u = 0; u < length; ++u, pos += 2) {
            units[u] = static_cast<char16_t>(block[pos] | (block[pos + 1] << 8));
        }
        // An unpaired surrogate does not make the block malformed.
        strings.push_back(platform::utf16ToUtf8(units, platform::Unpaired::Replace));
    }
    // The sixteen strings must use up the block exactly.
    if (pos != block.size()) {
        if (error) {
            *error = std::to_string(block.size() - pos) + " bytes left over after the 16 strings";
        }
        return std::nullopt;
    }
    return strings;
}

}  // namespace payload
