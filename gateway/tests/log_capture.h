#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gateway::testing_support {

// Keeps the messages of the default logger in memory for as long as it lives, and puts the
// logger from before back afterwards. Any thread may log meanwhile.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink_));
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every message so far, one per logged line, without the time and the level.
    std::vector<std::string> lines() { return sink_->messages(); }
    std::size_t countContaining(const std::string& part) {
        std::size_t count = 0;
        for (const std::string& line : lines()) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> messages() {
            const std::lock_guard lock(mutex_);
            return messages_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            messages_.emplace_back(message.payload.data(), message.payload.size());
        }
        void flush_() override {}

    private:
        std::vector<std::string> messages_;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace gateway::testing_support
