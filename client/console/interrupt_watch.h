#pragma once

// Ctrl-C while the console waits for the gateway: the first asks NetWork to
// cancel the running statement (or to give up a connect) and the console
// goes back to its prompt once the answer is in; a second within a second
// ends the program, as Ctrl-C did before. At the prompt the line editor reads
// Ctrl-C as a key of its own, so the watch is on only around a wait.
//
// Made by the console loop on the stack around one statement or connect; run
// thread only, one at a time. The signal may be delivered to any thread:
// NetWork looks for the cancel a few times a second.

#include <csignal>
#include <string>

class NetWork;

namespace sqlclient {

class InterruptWatch {
public:
    // `note` (UTF-8; written in the locale's character set) goes to the
    // standard error at the first Ctrl-C: what it did, and that a second one
    // ends the program.
    InterruptWatch(NetWork& net, const std::string& note);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The second Ctrl-C must come within this long of the first.
    static constexpr long kSecondWithinMs = 1000;

private:
    struct sigaction previous_ {};
    std::string note_;
};

}  // namespace sqlclient
