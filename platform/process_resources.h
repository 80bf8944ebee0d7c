#pragma once

// The resources of the running process: the resource block of the
// executable's ".rsrc" section, read and parsed once on first use, or a block
// that a test installed with setProcessResourceBlockForTesting. Process-wide,
// any thread. Views and handles stay valid until a test replaces the block.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/resource_block.h"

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

    std::mutex mutex_;
    ModuleObject module_;
    bool loaded_ = false;
    std::vector<std::uint8_t> block_;
    std::optional<std::vector<ResourceView>> views_;
    std::string problem_;
};

}  // namespace platform
