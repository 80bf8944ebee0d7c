// NetWork's TLS module (tls_channel.h): OpenSSL is loaded at the first connect that asks for
// TLS, never before, and a module that does not load is a connect error that says why. A test
// program of its own: nothing else in it may load OpenSSL first.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "network.h"
#include "scripted_peer.h"

namespace {

using namespace std::chrono_literals;

bool loaded(const char* file) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// A NetWork pointed at a scripted gateway whose session answers the connect.
class NetWorkTls : public testing::Test {
protected:
    NetWorkTls() {
        NetWork::Options options;
        options.readTimeout = 5000ms;
        options.connectTimeout = 5000ms;
        options.probeTimeout = 5000ms;
        options.wireCharset = "UTF-8";
        net.setOptions(options);
        net.ServerName = "127.0.0.1";
        net.ServerPort = gateway.port();
        net.s_username = "Admin";
        net.s_dsn = "db";
        std::cout.rdbuf(out_.rdbuf());
    }
    ~NetWorkTls() override {
        std::cout.rdbuf(previous_);
        NetWork::setTlsModuleLoader({});
    }
    NetWorkTls(const NetWorkTls&) = delete;
    NetWorkTls& operator=(const NetWorkTls&) = delete;
    NetWorkTls(NetWorkTls&&) = delete;
    NetWorkTls& operator=(NetWorkTls&&) = delete;

    ScriptedGateway gateway;
    NetWork net;

private:
    std::ostringstream out_;
    std::streambuf* previous_ = std::cout.rdbuf();
};

TEST_F(NetWorkTls, OpenSslLoadsAtTheFirstConnectThatAsksForTls) {
    ASSERT_FALSE(loaded("libssl.so.3"));
    PeerScript session;
    session.awaitLines(2).sendAnswer({"OK"});
    gateway.session.addScript(session);
    ASSERT_TRUE(net.NConnect());
    net.Rece();
    EXPECT_EQ(net.get_list, (std::vector<std::string>{"OK"}));
    net.DisConnect();
    EXPECT_FALSE(loaded("libssl.so.3"));
    EXPECT_FALSE(loaded("libNetTls.so"));

    // The scripted gateway speaks plain text: the handshake fails, after the module loaded.
    net.tlsMode = NetWork::TlsMode::Require;
    EXPECT_FALSE(net.NConnect());
    ASSERT_TRUE(net.strError.has_value());
    EXPECT_NE(net.strError->find("TLS with 127.0.0.1:"), std::string::npos) << *net.strError;
    EXPECT_NE(net.strError->find("does not speak TLS"), std::string::npos) << *net.strError;
    EXPECT_TRUE(loaded("libNetTls.so"));
    EXPECT_TRUE(loaded("libssl.so.3"));
}

struct LoaderCase {
    const char* name;
    std::function<void*()> loader;
    const char* error;
};

// Each loader fails before any connection is made; the next connect asks the loader again.
TEST_F(NetWorkTls, AModuleThatDoesNotLoadIsAConnectErrorAndTheNextConnectTriesAgain) {
    const LoaderCase cases[] = {
        {"Throws",
         []() -> void* { throw std::runtime_error("libssl.so.3: cannot open shared object file"); },
         "cannot use TLS: its library does not load: libssl.so.3: cannot open shared object "
         "file"},
        // The test program itself, which has no entry of the module.
        {"NoEntry", [] { return ::dlopen(nullptr, RTLD_NOW); },
         "cannot use TLS: its library has no sqlclientMakeTlsConnector"},
    };
    net.tlsMode = NetWork::TlsMode::Verify;
    for (const LoaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        NetWork::setTlsModuleLoader([&] {
            ++calls;
            return c.loader();
        });
        for (int attempt = 1; attempt <= 2; ++attempt) {
            EXPECT_FALSE(net.NConnect());
            EXPECT_EQ(net.strError, c.error);
            EXPECT_EQ(calls, attempt);
        }
        EXPECT_FALSE(net.isConnected());
        EXPECT_EQ(gateway.probe.connectionCount(), 0u);
    }
}

}  // namespace
