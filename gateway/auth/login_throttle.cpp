/*
 * Turns login outcomes into waiting times, held in two maps under one mutex: failures per address
 * and a budget per address block. A turn is reserved, and the block charged, before the check
 * runs; awaitTurn() then sleeps until that time. The outcome is reported afterwards: failed()
 * lengthens the address's delay and leaves the charge standing, while succeeded() and undecided()
 * return it. The functions ending in Locked, and the private helpers that touch the maps, expect
 * mutex_ to be held.
 */
#include "gateway/auth/login_throttle.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace gateway {

namespace {

// Addresses quiet for this long after their last failure start afresh; the table is only
// swept once it has grown, so that a flood of addresses cannot make it grow without bound.
constexpr auto kForgetAfter = std::chrono::minutes(10);
constexpr std::size_t kSweepAbove = 1024;

}  // namespace

// A cap below the first delay is raised to it, so delayAfter(1) is always the full first delay.
LoginThrottle::LoginThrottle(std::chrono::milliseconds firstDelay,
                             std::chrono::milliseconds maxDelay, unsigned blockFailuresPerMinute)
    : firstDelay_(firstDelay),
      maxDelay_(std::max(firstDelay, maxDelay)),
      blockBudget_(blockFailuresPerMinute) {}

std::string LoginThrottle::blockOf(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        const std::uint32_t host = ntohl(v4.s_addr);
        return fmt::format("{}.{}.{}.0/24", host >> 24, (host >> 16) & 0xff, (host >> 8) & 0xff);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
        return address;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        return fmt::format("{}.{}.{}.0/24", v6.s6_addr[12], v6.s6_addr[13], v6.s6_addr[14]);
    }
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

std::chrono::milliseconds LoginThrottle::delayAfter(unsigned failures) const {
    if (failures == 0 || firstDelay_.count() <= 0) {
        return std::chrono::milliseconds(0);
    }
    std::chrono::milliseconds delay = firstDelay_;
    // With a first delay of 1 s and a cap of 5 s, four failures double it to 8 s, which is cut to
    // 5 s. Stopping at the cap also keeps the doubling short.
    for (unsigned step = 1; step < failures && delay < maxDelay_; ++step) {
        delay *= 2;
    }
    return std::min(delay, maxDelay_);
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::takeTurn(const std::string& address,
                                                                        Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return takeTurnLocked(address, now);
}

void LoginThrottle::failed(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    failedLocked(address, now);
}

void LoginThrottle::succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    peers_.erase(address);
    giveBackLocked(address);
}

void LoginThrottle::undecided(const std::string& address) {
    std::lock_guard lock(mutex_);
    giveBackLocked(address);
}

void LoginThrottle::giveBackLocked(const std::string& address) {
    if (blockBudget_ > 0) {
        // The check took one failure of the budget; this one was none.
        const Clock::time_point now = Clock::now();
        Block& block = blockOfAddress(address, now);
        // Stopping at now keeps a returned charge from building up credit beyond a full budget.
        block.whole = std::max(now, block.whole - blockInterval());
    }
}

std::size_t LoginThrottle::rememberedAddresses() {
    std::lock_guard lock(mutex_);
    return peers_.size();
}

std::size_t LoginThrottle::rememberedBlocks() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

// Divides by the budget, so callers first check that it is not zero. A budget of 4 gives 15 s.
LoginThrottle::Clock::duration LoginThrottle::blockInterval() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / blockBudget_;
}

LoginThrottle::Block& LoginThrottle::blockOfAddress(const std::string& address,
                                                    Clock::time_point now) {
    // The sweep comes before the lookup, as it could erase the very entry whose reference is
    // returned.
    if (blocks_.size() > kSweepAbove) {
        forgetOld(now);
    }
    Block& block = blocks_[blockOf(address)];
    block.whole = std::max(block.whole, now);
    return block;
}

std::optional<LoginThrottle::Clock::time_point> LoginThrottle::takeTurnLocked(
    const std::string& address, Clock::time_point now) {
    Block* block = nullptr;
    if (blockBudget_ > 0) {
        block = &blockOfAddress(address, now);
        // With a budget of 4, the fourth check at one moment finds whole 45 s ahead and passes (45
        // + 15 = 60); the fifth finds it 60 s ahead and is refused.
        if (block->whole - now + blockInterval() > std::chrono::minutes(1)) {
            return std::nullopt;
        }
    }
    Clock::time_point turn = now;
    const auto found = peers_.find(address);
    if (found != peers_.end() && found->second.failures > 0) {
        Peer& peer = found->second;
        turn = std::max(now, peer.next);
        // Refusing before peer.next moves means that rejected attempts do not push the queue
        // further back.
        if (turn - now > maxDelay_) {
            return std::nullopt;
        }
        // The attempts after this one wait for its outcome's delay as well.
        peer.next = turn + delayAfter(peer.failures);
    }
    // Charged last, so an attempt refused for its address's delay costs the block nothing.
    if (block != nullptr) {
        block->whole += blockInterval();
    }
    return turn;
}

void LoginThrottle::failedLocked(const std::string& address, Clock::time_point now) {
    if (firstDelay_.count() <= 0) {
        return;
    }
    if (peers_.size() > kSweepAbove) {
        forgetOld(now);
    }
    Peer& peer = peers_[address];
    // The count stops at 64, so it cannot wrap round to zero.
    if (peer.failures < 64) {
        ++peer.failures;
    }
    // Taking the later time keeps turns already handed out to waiting attempts from being
    // overtaken.
    peer.next = std::max(peer.next, now + delayAfter(peer.failures));
}

// Sweeps both maps, whichever of them grew too large. An address whose next turn is still ahead
// gives a negative age and stays.
void LoginThrottle::forgetOld(Clock::time_point now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
        it = now - it->second.next > kForgetAfter ? peers_.erase(it) : std::next(it);
    }
    // A block whose budget is whole again is as good as a new one.
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        it = it->second.whole <= now ? blocks_.erase(it) : std::next(it);
    }
}

bool LoginThrottle::awaitTurn(const std::string& address) {
    std::unique_lock lock(mutex_);
    const std::optional<Clock::time_point> turn = takeTurnLocked(address, Clock::now());
    if (!turn) {
        return false;
    }
    // The wait releases the mutex, so other threads can take turns and report outcomes meanwhile.
    // Once stopping_ is set it returns at once.
    stopped_.wait_until(lock, *turn, [this] { return stopping_; });
    return !stopping_;
}

void LoginThrottle::stop() {
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing
        // it and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
}

}  // namespace gateway
