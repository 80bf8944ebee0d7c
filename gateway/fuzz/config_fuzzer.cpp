// Feeds arbitrary bytes, as the text of a configuration file, to GatewayConfig::loadText.
// Whatever the text, the reader either throws std::runtime_error or leaves a configuration
// whose every value is within the range it documents: the gateway starts on nothing else.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "gateway/config/gateway_config.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    gateway::GatewayConfig config;
    try {
        config.loadText(text, "fuzz.toml");
    } catch (const std::runtime_error& error) {
        testsupport::fuzzCheck(std::string_view(error.what()).find("fuzz.toml") !=
                               std::string_view::npos);
        return 0;
    }
    testsupport::fuzzCheck(config.maxSessions >= 1 && config.maxSessions <= 100000);
    testsupport::fuzzCheck(config.idleTimeout.count() >= 0);
    testsupport::fuzzCheck(config.acceptTimeout.count() >= 1 &&
                           config.acceptTimeout.count() <= 3'600'000);
    testsupport::fuzzCheck(config.maxStatementBytes >= 16);
    testsupport::fuzzCheck(config.sqliteBusyTimeout.count() >= 0 &&
                           config.sqliteBusyTimeout.count() <= 3'600'000);
    for (const auto& [name, source] : config.sources) {
        testsupport::fuzzCheck(!source.target.empty());
        testsupport::fuzzCheck(!source.users || !source.databaseChecksLogin());
    }
    return 0;
}
