#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gateway::testing_support {

// NetnsLink is two hosts for a test: two network namespaces of their own ("server" and
// "client"), joined by a veth pair with the addresses kServerAddress and kClientAddress of a
// private /30, and the faults nftables can put on the link between them. It drives the
// iproute2 and nftables programs (ip, nft), so it needs root. The destructor removes both
// namespaces (and the veth pair with them), and ends what still runs in them; namespaces that
// a test process killed before its destructor ran are removed by the next NetnsLink. Used by
// one thread; the thread that made it stays in the namespace it was in.
class NetnsLink {
public:
    static constexpr const char* kServerAddress = "10.200.0.1";
    static constexpr const char* kClientAddress = "10.200.0.2";

    // Why this machine cannot make the namespaces (not root, no ip or nft program, ip netns
    // refused), or an empty text when it can.
    static std::string unavailableReason();

    // Makes the namespaces and the link; throws std::runtime_error with ip's own message when
    // a step fails (what was made by then is removed).
    NetnsLink();
    ~NetnsLink() noexcept;
    NetnsLink(const NetnsLink&) = delete;
    NetnsLink& operator=(const NetnsLink&) = delete;
    NetnsLink(NetnsLink&&) = delete;
    NetnsLink& operator=(NetnsLink&&) = delete;

    const std::string& serverNamespace() const { return server_; }
    const std::string& clientNamespace() const { return client_; }
    // The command that runs a program in the server's namespace: ip netns exec NAME.
    std::vector<std::string> inServer() const;

    // Faults, each dropping packets as they arrive at a host, as a lossy link loses them (a
    // packet dropped where it is sent would fail the sender's call instead). A new fault
    // replaces the one in place.
    //
    // Everything from the server beyond its next `bytes` bytes (IP headers included) is lost.
    void loseServerTrafficAfter(std::uint64_t bytes);
    // Everything from the server is lost; what the client sends still arrives.
    void loseServerTraffic();
    // Nothing gets through in either direction.
    void partition();
    // Takes the fault away: the link carries everything again.
    void restore();

    // Moves the calling thread into a namespace while it lives, and back where it was after.
    class Entered {
    public:
        explicit Entered(const std::string& name);
        ~Entered() noexcept;
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
        Entered(Entered&&) = delete;
        Entered& operator=(Entered&&) = delete;

    private:
        int previous_ = -1;
    };

private:
    // Loads an nftables table named fault into the namespace, in place of any earlier one.
    void setFault(const std::string& name, const std::string& inputRules);
    void clearFaults();
    void removeAll() noexcept;

    std::string server_;
    std::string client_;
};

}  // namespace gateway::testing_support
