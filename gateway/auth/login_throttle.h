#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace gateway {

// LoginThrottle slows down password guessing, per peer address: after a failed login the
// address's next check waits a delay that doubles with each failure up to a cap, and a
// success clears it. Attempts of one address that arrive together take turns, one delay
// apart, and an attempt whose turn lies further ahead than the cap is refused at once, so a
// flood neither runs checks nor piles up waiting threads. Other addresses are not slowed.
//
// Since one guesser may own many addresses of one network, every address block (a /24 of
// IPv4, a /64 of IPv6) also has a budget of failed logins per minute: each check takes one
// from its block's budget and a success gives it back, so failures of the whole block refill
// at the budget's rate; a check when the budget is spent is refused unchecked. Any thread.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // firstDelay zero turns the per-address delays off, blockFailuresPerMinute zero the
    // budget of the address blocks.
    LoginThrottle(std::chrono::milliseconds firstDelay, std::chrono::milliseconds maxDelay,
                  unsigned blockFailuresPerMinute = 0);

    // The address block that address belongs to for the budget: "a.b.c.0/24" for IPv4 (an
    // IPv4-mapped IPv6 address too), the first 64 bits "/64" for IPv6, and address itself
    // when it is neither.
    static std::string blockOf(const std::string& address);

    // The delay after failures failed logins in a row.
    std::chrono::milliseconds delayAfter(unsigned failures) const;

    // When address's next check may run, seen at now, and that turn taken (with one failure
    // of its block's budget); nullopt when it lies more than the cap ahead or the block's
    // budget is spent (the attempt is refused unchecked).
    std::optional<Clock::time_point> takeTurn(const std::string& address, Clock::time_point now);
    void failed(const std::string& address, Clock::time_point now);
    void succeeded(const std::string& address);
    // A check that came to no verdict (the database could not be reached): its share of the
    // block's budget is given back, and the address's delays stay as they were.
    void undecided(const std::string& address);
    // The addresses and blocks remembered now, for tests of forgetting.
    std::size_t rememberedAddresses();
    std::size_t rememberedBlocks();

    // Waits for address's turn; false when the attempt is to be refused unchecked, also when
    // stop() ends the wait.
    bool awaitTurn(const std::string& address);
    // Ends every wait at once and refuses the attempts that come later; for shutting down.
    void stop();

private:
    struct Peer {
        unsigned failures = 0;
        // The earliest time of the next check.
        Clock::time_point next;
    };
    // A block's budget as the time at which it is whole again: each check moves it on by
    // the budget's interval (a minute over the budget), and a check is allowed while the
    // time lies no further ahead than a minute less one interval.
    struct Block {
        Clock::time_point whole;
    };
    std::optional<Clock::time_point> takeTurnLocked(const std::string& address,
                                                    Clock::time_point now);
    void failedLocked(const std::string& address, Clock::time_point now);
    void forgetOld(Clock::time_point now);
    Block& blockOfAddress(const std::string& address, Clock::time_point now);
    void giveBackLocked(const std::string& address);
    Clock::duration blockInterval() const;

    std::chrono::milliseconds firstDelay_;
    std::chrono::milliseconds maxDelay_;
    unsigned blockBudget_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Peer> peers_;
    std::map<std::string, Block> blocks_;
};

}  // namespace gateway
