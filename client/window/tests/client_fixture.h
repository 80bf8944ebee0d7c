#pragma once

// Test fixture: a Client surface pointed at a scripted gateway on loopback,
// with short waits so that no test waits longer than it must.

#include <gtest/gtest.h>

#include <QPushButton>
#include <memory>
#include <string>

#include "client.h"
#include "client/connection/tests/scripted_peer.h"
#include "text_area.h"
#include "vm/runtime.h"

class ClientFixture : public testing::Test {
protected:
    static constexpr const char* kConnectLines =
        "$ncon\r\nAdmin/@MS Access Database;DBQ=db1.mdb;DefaultDir=.;DriverId=25;FIL=MS Access;"
        "MaxBufferSize=512;PageTimeout=5;\r\n";

    void SetUp() override {
        Client::netcon.DisConnect();
        NetWork::Options options;
        options.readTimeout = std::chrono::milliseconds(300);
        options.connectTimeout = std::chrono::seconds(5);
        options.probeTimeout = std::chrono::seconds(5);
        Client::netcon.setOptions(options);
        Client::netcon.get_list.clear();
        vm::runtime::setExitHandlerForTesting(
            [this](int status) { exitStatuses.push_back(status); });
        client = makeClient();
    }

    void TearDown() override {
        Client::netcon.DisConnect();
        client.reset();
        vm::runtime::setExitHandlerForTesting({});
    }

    std::unique_ptr<Client> makeClient() {
        auto surface = std::make_unique<Client>();
        surface->init({"hostsname=127.0.0.1", "port_no=" + std::to_string(gateway.port())});
        surface->setConnectAnswerWait(std::chrono::seconds(5));
        surface->start();
        return surface;
    }

    // The session script: the connect answer "OK", then the test's own steps.
    static PeerScript acceptingSession() { return PeerScript().awaitLines(2).sendAnswer({"OK"}); }

    QPushButton* button(const char* name) const {
        return client->findChild<QPushButton*>(QLatin1String(name));
    }

    bool press(const char* name) {
        QPushButton* pressed = button(name);
        return client->action(pressed, pressed->text());
    }

    QString upper() const { return client->msg_text->toPlainText(); }

    // What the session connection received after the connect request, once
    // `lines` lines in all have arrived.
    std::string sentAfterConnect(std::size_t lines) const {
        const std::string all = gateway.session.waitForLines(0, lines);
        const std::string prefix = kConnectLines;
        EXPECT_EQ(all.substr(0, prefix.size()), prefix);
        return all.size() > prefix.size() ? all.substr(prefix.size()) : std::string();
    }

    ScriptedGateway gateway;
    std::unique_ptr<Client> client;
    std::vector<int> exitStatuses;
};
