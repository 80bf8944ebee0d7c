#include "payload/deliverable_listing.h"

#include <algorithm>
#include <string>

#include "base/elf_image.h"
#include "base/quoting.h"
#include "payload/deliverable_resources.h"
#include "payload/file_io.h"
#include "payload/payload_error.h"
#include "platform/resource_block.h"
#include "vm/class_container.h"

namespace payload {

namespace {

// A type without a name here is shown by its number, as in "type 3", so that the resource still
// gets its line.
std::string typeName(std::uint16_t type) {
    switch (type) {
        case platform::kResourceTypeString:
            return "string table";
        case platform::kResourceTypeRcData:
            return "RCDATA";
        default:
            return "type " + std::to_string(type);
    }
}

// Quoted, with control characters and quotes escaped so that the line stays
// one line and blanks stay visible.
std::string quotedText(std::string_view text) {
    return base::quoted(text, base::QuoteStyle::Escaped);
}

bool listStrings(const platform::ResourceView& resource, std::ostream& out) {
    // Blocks count from 1. Number 0 would make the unsigned subtraction below wrap and print
    // nonsense string numbers.
    if (resource.name == 0) {
        out << "    malformed string table: block number 0 holds no strings\n";
        return false;
    }
    std::string error;
    const auto strings = decodeStringTableBlock(resource.data, &error);
    if (!strings) {
        out << "    malformed string table: " << error << "\n";
        return false;
    }
    // Block 2388 starts at 16 * 2387 = 38192, so the string at index 8 is listed as 38200.
    const unsigned first = 16u * (resource.name - 1u);
    for (std::size_t i = 0; i < strings->size(); ++i) {
        if (!(*strings)[i].empty()) {
            out << "    " << first + i << "  " << quotedText((*strings)[i]) << "\n";
        }
    }
    return true;
}

// A missing NUL or an oversized resource is malformed. Bytes after the first NUL are only
// mentioned, since the name before them can still be read.
bool listMainClass(const platform::ResourceView& resource, std::ostream& out) {
    const auto& data = resource.data;
    const auto nul = std::ranges::find(data, std::uint8_t{0});
    if (nul == data.end()) {
        out << "    malformed main class: no NUL byte ends the name\n";
        return false;
    }
    const std::string name(data.begin(), nul);
    out << "    main class " << quotedText(name);
    if (nul + 1 != data.end()) {
        out << " (followed by " << (data.end() - nul - 1) << " more bytes)";
    }
    out << "\n";
    // Tested after the name is printed, so that an oversized resource still shows it. The size
    // covers the NUL and whatever follows: 1024 bytes pass, 1025 do not.
    if (data.size() > kMaxMainClassResourceSize) {
        out << "    malformed main class: " << data.size() << " bytes, the launcher reads at most "
            << kMaxMainClassResourceSize << "\n";
        return false;
    }
    return true;
}

bool listContainer(const platform::ResourceView& resource, std::ostream& out) {
    std::string error;
    const auto container = vm::ClassContainer::parse(resource.data, &error);
    if (!container) {
        out << "    malformed class container: " << error << "\n";
        return false;
    }
    const auto& entries = container->entries();
    out << "    class container, " << entries.size()
        << (entries.size() == 1 ? " entry\n" : " entries\n");
    for (const auto& entry : entries) {
        out << "      " << entry.name << "  " << entry.data.size() << " bytes at "
            << (entry.data.data() - resource.data.data());
        // The entries a module needs are those its DT_NEEDED list names as
        // lib<Class>.so; other needs come from the system.
        if (const auto image = base::ElfImage::parse(entry.data)) {
            std::string needs;
            for (const std::string_view needed : image->needed()) {
                if (needed.starts_with("lib") && needed.ends_with(".so")) {
                    const std::string_view name = needed.substr(3, needed.size() - 6);
                    if (container->find(name)) {
                        needs.append(needs.empty() ? "" : ", ").append(name);
                    }
                }
            }
            if (!needs.empty()) {
                out << "  needs " << needs;
            }
            // Where the loader would search for the module's other needs: an installed
            // deliverable's modules name no folder of the build that made them.
            if (image->runpath()) {
                out << "  RUNPATH " << quotedText(*image->runpath());
            }
            if (image->rpath()) {
                out << "  RPATH " << quotedText(*image->rpath());
            }
            // A module that still has its symbol table or debugging sections was not made
            // ready for installation.
            const bool unstripped = std::ranges::any_of(image->sections(), [](const auto& section) {
                return section.name == ".symtab" || section.name.starts_with(".debug_");
            });
            if (unstripped) {
                out << "  unstripped";
            }
        } else {
            out << "  (not an ELF module)";
        }
        out << "\n";
    }
    return true;
}

}  // namespace

ListingOutcome listDeliverable(const std::filesystem::path& executable, std::ostream& out) {
    const auto bytes = readWholeFile(executable);
    std::string error;
    const auto image = base::ElfImage::parse(bytes, &error);
    if (!image) {
        throw PayloadError("'" + executable.string() + "': " + error);
    }
    out << executable.string() << "\n";
    const auto* section = image->findSection(".rsrc");
    if (!section) {
        // An executable without resources, such as the bare launcher, is a valid thing to list.
        out << "  no resources (no .rsrc section)\n";
        return ListingOutcome::Sound;
    }
    const auto resources = platform::parseResourceBlock(section->contents, &error);
    if (!resources) {
        out << "  malformed resource block: " << error << "\n";
        return ListingOutcome::Malformed;
    }
    bool sound = true;
    out << "  resources: " << resources->size() << "\n";
    for (const auto& resource : *resources) {
        out << "  " << typeName(resource.type) << " " << resource.name << "  language "
            << resource.language << "  " << resource.data.size() << " bytes\n";
        // Resources of other types or numbers get just the summary line above and leave the
        // outcome as it is.
        if (resource.type == platform::kResourceTypeString) {
            // The helper stands left of && so that it runs even when an earlier resource was
            // malformed. With the operands swapped, the rest of the listing would lose its
            // details.
            sound = listStrings(resource, out) && sound;
        } else if (resource.type == platform::kResourceTypeRcData &&
                   resource.name == kMainClassResource) {
            sound = listMainClass(resource, out) && sound;
        } else if (resource.type == platform::kResourceTypeRcData &&
                   resource.name == kClassContainerResource) {
            sound = listContainer(resource, out) && sound;
        }
    }
    return sound ? ListingOutcome::Sound : ListingOutcome::Malformed;
}

}  // namespace payload
