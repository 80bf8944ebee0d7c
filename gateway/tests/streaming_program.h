#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "gateway_process.h"
#include "line_client.h"

namespace gateway::testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// StreamingProgram runs the sqlgateway program itself with one connection source "db", so
// that its memory is its own, and checks that a large answer passes through it in bounded
// memory.
class StreamingProgram {
public:
    // Starts the program on connectionString, the value of the source's kind key ("connection",
    // "postgres"); port() is 0 when it did not start.
    explicit StreamingProgram(const std::string& connectionString,
                              const std::string& kindKey = "connection") {
        const std::filesystem::path config = temp_ / "sqlgateway.toml";
        std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n[sources]\ndb = { " << kindKey
                              << " = \"" << connectionString << "\" }\n";
        process_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--config", config.string(), "--data-dir",
                                     (temp_ / "data").string()},
            std::vector<std::string>{}, temp_ / "stderr.log");
        const std::optional<std::string> line = process_->firstLine();
        port_ = static_cast<std::uint16_t>(base::parseInt32(line.value_or("")).value_or(0));
    }

    std::uint16_t port() const { return port_; }
    std::string log() const { return process_->stderrText(); }

    // The program's peak resident memory so far, in KiB (VmHWM).
    long peakKib() const {
        std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }

    static constexpr int kRows = 100000;

    // Reads the answer of rowsSql, which must give kRows rows of the number n, 200 letters x
    // followed by n, and "ß" followed by n (about 30 MB), and expects the program's peak
    // memory to grow by less than 12 MiB for it: a program that held the answer grows by at
    // least 30 MB. The growth is recorded as the test's property gateway_peak_growth_kib.
    void expectLargeAnswerInBoundedMemory(const std::string& rowsSql) const {
        ASSERT_NE(port_, 0) << log();
        LineClient client = LineClient::open(port_);
        ASSERT_THAT(client.connect("anyone/@db").body,
                    testing::ElementsAre(testing::StartsWith("connected")));
        // A first small answer, so that the baseline holds everything a session needs.
        ASSERT_EQ(client.request({"$tran1", "select 1"}).body.size(), 3u);
        const long before = peakKib();
        ASSERT_GT(before, 0);
        const Answer answer = client.request({"$tran1", rowsSql});
        ASSERT_TRUE(answer.complete);
        ASSERT_EQ(answer.body.size(), 2u + 3u * kRows);
        EXPECT_EQ(answer.body[2 + 3 * (kRows - 1)], std::to_string(kRows));
        EXPECT_EQ(answer.body.back(), "ß" + std::to_string(kRows));
        const long grown = peakKib() - before;
        testing::Test::RecordProperty("gateway_peak_growth_kib", std::to_string(grown));
        if (kAddressSanitizer) {
            GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak ("
                         << grown << " KiB more) tells nothing of what the gateway holds";
        }
        EXPECT_LT(grown, 12 * 1024) << "the gateway's peak memory grew by " << grown << " KiB";
    }

private:
    base::TemporaryFolder temp_{"gateway-streaming"};
    std::unique_ptr<GatewayProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace gateway::testing_support
