#include "clientframe.h"

#include <QAction>
#include <QChildEvent>
#include <QCloseEvent>
#include <QMenuBar>
#include <exception>
#include <iostream>

#include "alert.h"
#include "client/connection/network.h"
#include "vm/runtime.h"

ClientFrame::ClientFrame(const QString& title, NetWork& net) : netcon(net) {
    setObjectName(QStringLiteral("frame"));
    setWindowTitle(title);
}

bool ClientFrame::action(QObject* evt, const QString& obj) {
    if (qobject_cast<QAction*>(evt) == nullptr) {
        return false;
    }
    try {
        if (obj == QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝの終了")) {
            exitApplication();
            return true;
        }
        if (obj == QStringLiteral("ﾊﾞｰｼﾞｮﾝ")) {
            const Alert version(this, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"),
                                QStringLiteral("将来ここにクライアントのバージョンを表示"));
            return true;
        }
    } catch (const std::exception& error) {
        std::cout << "エラー!" << error.what() << std::endl;
        const Alert failure(this, QStringLiteral("エラー"), QString::fromUtf8(error.what()));
        return true;
    }
    return false;
}

void ClientFrame::exitApplication() {
    if (!netcon.DisConnect()) {
        const Alert failure(this, QStringLiteral("切断エラー"),
                            QString::fromStdString(netcon.strError.value_or("")));
    }
    hide();
    vm::runtime::exit(0);
}

void ClientFrame::childEvent(QChildEvent* event) {
    // Menu selections arrive through whichever menu bar is attached; the bar
    // is complete when it is added (RWMenu attaches a finished bar object).
    if (event->added()) {
        if (auto* bar = qobject_cast<QMenuBar*>(event->child())) {
            connect(bar, &QMenuBar::triggered, this,
                    [this](QAction* item) { action(item, item->text()); });
        }
    }
    QMainWindow::childEvent(event);
}

void ClientFrame::closeEvent(QCloseEvent* event) {
    // The close box ends the program at once; the gateway sees the session
    // connection drop, no "$dis" is sent.
    event->accept();
    vm::runtime::exit(0);
}
