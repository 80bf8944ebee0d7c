#pragma once

// The resources of the running process: the resource block of the
// executable's ".rsrc" section, found and parsed once on first use, or a block
// that a test installed with setProcessResourceBlockForTesting. The block is
// read in place in a read-only mapping of the executable file, kept for the
// life of the process, so the process holds no copy of it. Process-wide, any
// thread. Views and handles stay valid until a test replaces the block.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/resource_block.h"
#include "platform/resource_section.h"

namespace platform {

struct ModuleObject {};

class ProcessResources {
public:
    static ProcessResources& instance();

    // The module handle of the running executable.
    ModuleObject* module() { return &module_; }

    // The parsed resources, or null when the executable has no resource
    // section or it cannot be read or parsed (then `problem` says why).
    const std::vector<ResourceView>* resources(std::string* problem = nullptr);

    void replaceForTesting(std::optional<std::vector<std::uint8_t>> block);

private:
    ProcessResources() = default;
    void loadLocked();
    void parseLocked(std::span<const std::uint8_t> block, const std::string& origin);

    std::mutex mutex_;
    ModuleObject module_;
    bool loaded_ = false;
    // The executable's section; the views point into its mapping.
    std::optional<ResourceSection> section_;
    // A block installed by a test; the views point into it instead.
    std::vector<std::uint8_t> testBlock_;
    std::optional<std::vector<ResourceView>> views_;
    std::string problem_;
};

}  // namespace platform
