/*
 * Gathers the launcher's six message texts and, when given, the main-class resource into resource
 * entries, and has platform::buildResourceBlock turn them into the bytes of one block.
 */
#include "launcher/tests/test_resources.h"

#include "platform/resource_block.h"

namespace launcher::testing {

std::vector<std::uint8_t> launcherResourceBlock(
    const std::optional<std::string>& mainClassResource) {
    // Block 2388 holds the strings 38192 to 38207; 38200 is its ninth.
    std::vector<std::string> strings(16);
    // A string's index is its number less 38192, so 38205 goes to 13; the ten unused slots stay
    // empty.
    strings[8] = kText38200;
    strings[9] = kText38201;
    strings[10] = kText38202;
    strings[11] = kText38203;
    strings[12] = kText38204;
    strings[13] = kText38205;
    std::vector<platform::ResourceEntry> entries = {
        {platform::kResourceTypeString, 2388, 1033, platform::encodeStringTableBlock(strings)}};
    if (mainClassResource) {
        entries.push_back(
            {platform::kResourceTypeRcData, 1001, 0,
             std::vector<std::uint8_t>(mainClassResource->begin(), mainClassResource->end())});
    }
    return platform::buildResourceBlock(entries);
}

}  // namespace launcher::testing
