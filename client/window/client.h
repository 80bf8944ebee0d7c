#pragma once

// The SQL client's main class and its visible surface. Hosted, a page host
// creates it, attaches its parameters and drives init/start/stop/destroy;
// stand-alone, main() puts it into a ClientFrame and feeds it the command
// line. It shows a connection bar, the answers area above the statements area,
// and a bar of ten buttons whose labels are the commands; in console mode it
// builds no layout and reads statements from the standard input instead.
// The connect flow and the statement exchange are the ClientSession's, the
// console's reading and printing the ConsoleLoop's; the surface shows them.
//
// The surface is owned by its window (the frame or the host's window). Every
// operation runs on the thread that delivers the user's action: the event
// thread, or the run thread in console mode. The connection object netcon is
// class-wide and shared with the frame.

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/connection/network.h"
#include "client/console/console_loop.h"
#include "client/session/answer_display.h"
#include "client/session/client_session.h"
#include "client/session/parameter_reader.h"
#include "text_field.h"

class ClientFrame;
class QPainter;
class QPushButton;

namespace sqlclient {

class PressGuard;
class TextArea;
class WaitIndicator;

// What a page host offers the surface: its named text parameters.
class SurfaceHost {
public:
    virtual ~SurfaceHost() = default;
    // The value the page gives for `name`, or nullopt when it gives none.
    virtual std::optional<std::string> getParameter(std::string_view name) const = 0;
};

}  // namespace sqlclient

class Client : public QWidget {
public:
    static constexpr std::string_view PARAM_hostsname = sqlclient::kParamHostsname;
    static constexpr std::string_view PARAM_port_no = sqlclient::kParamPortNo;
    static constexpr std::string_view PARAM_con = sqlclient::kParamCon;
    static constexpr std::string_view PARAM_DSN = sqlclient::kParamDsn;
    static constexpr std::string_view PARAM_USR = sqlclient::kParamUser;
    static constexpr std::string_view PARAM_PASSWD = sqlclient::kParamPasswd;

    // The longest the connect flow waits for the gateway's connect answer.
    static constexpr std::chrono::milliseconds kConnectAnswerWait =
        sqlclient::ClientSession::kConnectAnswerWait;

    // Where the console loop reads and writes; the standard streams unless a
    // test gives its own.
    using ConsoleStreams = sqlclient::ConsoleLoop::Streams;
    // Whether the console goes on after a statement.
    using ConsoleStep = sqlclient::ConsoleLoop::Step;

    explicit Client(QWidget* parent = nullptr);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Stand-alone start: the frame with its menu, the surface inside it, the
    // command line's parameters, then the window; in console mode the console
    // loop alone, on the standard streams, with no widget and no toolkit.
    // Throws sqlclient::ParameterError for a command line it cannot read; the
    // window is then never shown.
    static void main(const std::vector<std::string>& args);

    // The page host attaches its parameters before it calls init(); null
    // detaches them. The host must outlive the surface or detach first.
    void setHost(const sqlclient::SurfaceHost* host) { host_ = host; }
    std::optional<std::string> getParameter(std::string_view name) const;

    void init();
    void init(const std::vector<std::string>& args);
    void start();
    void stop();
    void destroy();
    void run();
    void paint(QPainter& g);
    static std::vector<std::array<QString, 3>> getParameterInfo();
    static QString getAppletInfo();
    bool mouseDown(QObject* evt, int x, int y);
    bool mouseUp(QObject* evt, int x, int y);

    // Handles a press of one of the ten buttons (evt is the button, obj its
    // label). False when the press was not handled or its handling failed,
    // and for a press that comes while another one's action still runs.
    // While it waits for the gateway the window stays painted, shows the
    // busy cursor and, after a short delay, the "実行中" dialog with 中止.
    // A session lost meanwhile puts the buttons back to not connected.
    bool action(QObject* evt, const QString& obj);
    // Runs the whole text of the lower area.
    void gogo();
    // Runs the statements of buff, showing each answer in the upper area.
    // Throws on a failure; the statements after it do not run.
    void gogo(const std::string& buff);
    void putOKmes(const QString& msg);
    // The console loop: connects, then reads and runs statements until
    // "$exit" or the end of the input, both of which end the program.
    void cmd_com();
    // Runs one console statement (buff holds no separating ";"). Throws on a
    // failure.
    ConsoleStep gogogo(const std::string& buff);

    void setConsoleStreams(ConsoleStreams streams) { console_ = streams; }
    void setConnectAnswerWait(std::chrono::milliseconds wait) {
        session_.setConnectAnswerWait(wait);
    }

    static inline NetWork netcon;
    static inline QPointer<ClientFrame> frame;

    bool m_fStandAlone = false;
    bool g_bool_con = false;
    std::string g_prompt = "SQL>";
    std::string save_sql;
    std::jthread m_thread;
    std::int32_t sv_port = 2550;

    sqlclient::TextField* hst_text = nullptr;
    sqlclient::TextField* user_text = nullptr;
    sqlclient::TextField* pass_text = nullptr;
    sqlclient::TextField* dsn_text = nullptr;
    std::optional<std::string> user_str;
    std::optional<std::string> pass_str;
    std::optional<std::string> dsn_str;
    // TLS to the gateway, from the parameters tls, tls_ca, tls_cert and tls_key.
    sqlclient::TlsParameters tls_;
    // How answers are shown, from the parameters null, format and timing; the
    // window uses the NULL text and the timing, the console all three.
    sqlclient::ConsoleLoop::Output output_;
    sqlclient::TextArea* msg_text = nullptr;
    sqlclient::TextArea* msg_in = nullptr;

    QPushButton* con_btn = nullptr;
    QPushButton* dis_btn = nullptr;
    QPushButton* ro_btn = nullptr;
    QPushButton* rw_btn = nullptr;
    QPushButton* go_btn = nullptr;
    QPushButton* clrU_btn = nullptr;
    QPushButton* clrD_btn = nullptr;
    QPushButton* rerun_btn = nullptr;
    QPushButton* cmt_btn = nullptr;
    QPushButton* roll_btn = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class FieldWidth { Columns, FitText };

    void applyParameters(const sqlclient::ParameterValues& values, FieldWidth userFields);
    sqlclient::TextField* replaceField(sqlclient::TextField* old, const std::string& text,
                                       FieldWidth width, const char* name,
                                       QLineEdit::EchoMode echo = QLineEdit::Normal);
    QPushButton* makeButton(const QString& label, const char* name, bool enabled);
    void buildLayout();
    // What the connection bar holds now.
    sqlclient::ConnectionSettings connectionBar() const;
    sqlclient::ConsoleLoop consoleLoop();
    void connectFlow();
    void disconnectFlow();
    void setConnected(bool connected);
    void showPlain();
    void showRows(sqlclient::Heading heading);
    void runInWindow(const std::string& typed);
    void appendUpper(const std::string& text);
    bool dispatch(const QString& obj);
    // 中止 in the "実行中" dialog: the first press cancels the running statement where the
    // gateway offers it; otherwise, and at a second press, the wait is given up with the
    // session.
    static void stopPressed(sqlclient::WaitIndicator& indicator);

    const sqlclient::SurfaceHost* host_ = nullptr;
    bool started_ = false;
    // An action runs (and may wait for the gateway).
    bool acting_ = false;
    sqlclient::PressGuard* pressGuard_ = nullptr;
    ConsoleStreams console_;
    sqlclient::ClientSession session_{netcon};
};
