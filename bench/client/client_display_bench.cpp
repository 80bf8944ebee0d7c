// Prints how long the client takes to receive a query answer of many rows, and how long it
// then takes to show those rows in the window's answers area (formatting and the one append),
// on the offscreen platform unless told otherwise. The answer comes from a scripted gateway on
// loopback, or, given a port, from a running sqlgateway whose "demo" data source makes the rows
// itself (a temporary table filled by a recursive query).
//
// Usage: client_display_bench [rows] [columns] [sqlgateway port]

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer_display.h"
#include "client.h"
#include "scripted_peer.h"
#include "text_area.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 4;
    const int gatewayPort = argc > 3 ? std::atoi(argv[3]) : 0;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);

    std::vector<std::string> body = {"id, name, price, note", std::to_string(columns)};
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            body.push_back(column == 1 ? "品名" + std::to_string(row)
                                       : std::to_string(row * 10 + column));
        }
    }
    ScriptedGateway gateway;
    gateway.session.addScript(
        PeerScript().awaitLines(2).sendAnswer({"OK"}).awaitLines(4).sendAnswer(body));

    Client client;
    client.init({"hostsname=127.0.0.1",
                 "port_no=" + std::to_string(gatewayPort != 0 ? gatewayPort : gateway.port()),
                 "DSN=demo"});
    client.start();
    client.resize(950, 480);
    client.show();
    if (!client.action(client.con_btn, client.con_btn->text())) {
        std::fprintf(stderr, "client_display_bench: the connect failed\n");
        return 1;
    }

    std::string query = "select * from t";
    if (gatewayPort != 0) {
        // The gateway's rows: columns of the same kinds as the scripted ones.
        std::string select = "x";
        for (int column = 1; column < columns; ++column) {
            select += column == 1 ? ", '品名' || x" : ", x * 10 + " + std::to_string(column);
        }
        Client::netcon.Send2(
            "create temporary table big as with recursive c(x) as (select 0 "
            "union all select x + 1 from c where x < " +
            std::to_string(rows - 1) + ") select " + select + " from c");
        Client::netcon.Rece();
        query = "select * from big";
    }
    const auto received = Clock::now();
    Client::netcon.Send(query);
    Client::netcon.Rece();
    const double receiveMs = msSince(received);
    if (Client::netcon.get_list.size() != body.size() && gatewayPort == 0) {
        std::fprintf(stderr, "client_display_bench: %zu of %zu answer lines arrived\n",
                     Client::netcon.get_list.size(), body.size());
        return 1;
    }

    const auto shown = Clock::now();
    std::string text;
    sqlclient::appendRows(Client::netcon.get_list, sqlclient::Heading::Shown, text);
    const double formatMs = msSince(shown);
    client.msg_text->appendText(QString::fromStdString(text));
    QApplication::processEvents();
    const double showMs = msSince(shown);

    std::printf("rows %d x %d columns, %zu answer lines, %.1f MiB shown\n", rows, columns,
                body.size(), static_cast<double>(text.size()) / (1024.0 * 1024.0));
    std::printf("receive (Send + Rece)      %8.1f ms\n", receiveMs);
    std::printf("show (format + append)     %8.1f ms  (format alone %.1f ms)\n", showMs, formatMs);
    std::printf("show / receive             %8.2f\n", showMs / receiveMs);
    std::printf("upper area blocks          %8d\n", client.msg_text->document()->blockCount());
    const QScrollBar* bar = client.msg_text->verticalScrollBar();
    std::printf("scroll range (lines)       %8d\n", bar->maximum() + bar->pageStep());
    Client::netcon.DisConnect();
    return 0;
}
