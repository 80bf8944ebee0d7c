// Feeds arbitrary bytes, as a configuration file on disk, to GatewayConfig::loadFile, the
// way the gateway reads its --config file at start-up and at every reload. What must hold:
// reading the file and reading its text decide alike (the same refusal, or the same
// settings), a refusal names the file, and reading the file again gives the same again.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/temporary_folder.h"
#include "gateway/config/gateway_config.h"
#include "testing/fuzz_check.h"

namespace {

// The outcome of a read: the refusal's text, or the settings that a gateway acts on first.
std::string outcome(const std::function<void(gateway::GatewayConfig&)>& read) {
    gateway::GatewayConfig config;
    try {
        read(config);
    } catch (const std::runtime_error& error) {
        return std::string("refused: ") + error.what();
    }
    std::string settings = config.listenAddress + "|" + std::to_string(config.port) + "|" +
                           config.dataDir.string() + "|" + config.encoding + "|" +
                           std::to_string(config.maxSessions) + "|" +
                           std::to_string(config.maxStatementBytes) + "|" +
                           std::to_string(config.idleTimeout.count()) + "|" +
                           std::to_string(config.loginTimeout.count());
    for (const auto& [name, source] : config.sources) {
        settings += "|" + name + "=" + std::to_string(static_cast<int>(source.kind)) + ":" +
                    source.target + (source.users ? "+users" : "");
    }
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const base::TemporaryFolder folder("config-file-fuzz");
    const std::filesystem::path file = folder / "sqlgateway.toml";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::string fromFile = outcome([&](gateway::GatewayConfig& c) { c.loadFile(file); });
    const std::string fromText =
        outcome([&](gateway::GatewayConfig& c) { c.loadText(text, file.string()); });
    testsupport::fuzzCheck(fromFile == fromText);
    if (fromFile.starts_with("refused: ")) {
        testsupport::fuzzCheck(fromFile.find(file.string()) != std::string::npos);
    }
    testsupport::fuzzCheck(outcome([&](gateway::GatewayConfig& c) { c.loadFile(file); }) ==
                           fromFile);
    return 0;
}
