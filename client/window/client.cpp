/*
 * Builds the client's window, fills it from parameters and turns button presses into exchanges
 * with the gateway. The widgets are created hidden in the constructor, applyParameters() then
 * overlays values on them, and start() lays them out, so parameters have to be applied before
 * start(). A press runs from the clicked signal through action() and dispatch() to session_ or
 * netcon; the answer is then read from netcon.get_list and appended to msg_text. A failure on that
 * path travels as an exception up to dispatch(), which shows it and brings the buttons in line
 * with the connection. netcon is static, so its options and its connection are shared by
 * everything that uses the class.
 */
#include "client.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <memory>

#include "after_first_expose.h"
#include "client/console/console_main.h"
#include "client/session/answer_display.h"
#include "client/session/sql_text.h"
#include "client/session/statement_timer.h"
#include "client_style.h"
#include "clientframe.h"
#include "flow_layout.h"
#include "press_guard.h"
#include "queued_input.h"
#include "rwmenu.h"
#include "text_area.h"
#include "text_field.h"
#include "vm/runtime.h"
#include "wait_indicator.h"

using sqlclient::FlowLayout;
using sqlclient::PressGuard;
using sqlclient::QueuedInputDrop;
using sqlclient::TextArea;
using sqlclient::TextField;

namespace {

constexpr int kFieldColumns = 15;
constexpr int kAreaRows = 11;
constexpr int kAreaColumns = 130;
constexpr int kInsideWidth = 950;
constexpr int kInsideHeight = 480;

// Reads the bytes as UTF-8, the counterpart of the toStdString() calls that take text out of the
// widgets.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

Client::Client(QWidget* parent) : QWidget(parent), console_{&std::cin, &std::cout, &std::cerr} {
    // Qt's own texts (the text areas' context menus, standard buttons) in
    // Japanese, as the client's own are; English where the translation is missing.
    vm::runtime::installToolkitTranslation("ja");
    setObjectName(QStringLiteral("Client"));
    // The components exist from the start, so that the parameters can replace
    // them and the console can read them; they stay hidden until the layout
    // places them.
    hst_text = replaceField(nullptr, std::string(sqlclient::kDefaultHost), FieldWidth::Columns,
                            "hst_text");
    user_text = replaceField(nullptr, std::string(sqlclient::kDefaultUser), FieldWidth::Columns,
                             "user_text");
    pass_text = replaceField(nullptr, "", FieldWidth::Columns, "pass_text", QLineEdit::Password);
    dsn_text =
        replaceField(nullptr, std::string(sqlclient::kDefaultDsn), FieldWidth::Columns, "dsn_text");

    msg_text = new TextArea(kAreaRows, kAreaColumns, this);
    msg_text->setObjectName(QStringLiteral("msg_text"));
    msg_text->hide();
    msg_in = new TextArea(kAreaRows, kAreaColumns, this);
    msg_in->setObjectName(QStringLiteral("msg_in"));
    msg_in->hide();

    // Has to exist before the first makeButton(), which installs it as an event filter on each
    // button.
    pressGuard_ = new PressGuard(this);
    // Only the connect button starts enabled, the same state that setConnected(false) restores
    // later.
    con_btn = makeButton(QStringLiteral("接続"), "con_btn", true);
    dis_btn = makeButton(QStringLiteral("切断"), "dis_btn", false);
    ro_btn = makeButton(QStringLiteral("read only"), "ro_btn", false);
    rw_btn = makeButton(QStringLiteral("read write"), "rw_btn", false);
    go_btn = makeButton(QStringLiteral("実行"), "go_btn", false);
    clrU_btn = makeButton(QStringLiteral("クリア上"), "clrU_btn", false);
    clrD_btn = makeButton(QStringLiteral("クリア下"), "clrD_btn", false);
    rerun_btn = makeButton(QStringLiteral("再実行"), "rerun_btn", false);
    cmt_btn = makeButton(QStringLiteral("commit"), "cmt_btn", false);
    roll_btn = makeButton(QStringLiteral("roll back"), "roll_btn", false);

    // host_ is still null during construction, so this call returns at once. A host's parameters
    // are read when it calls init() again after setHost().
    init();
}

Client::~Client() = default;

// Parses the command line here to choose between console and window; the surface's init(args)
// parses the same arguments again to fill its fields. By the time this returns in window mode the
// frame has been shown, but no event loop has been run here.
void Client::main(const std::vector<std::string>& args) {
    // A bad command line fails before anything is built.
    const sqlclient::ParameterValues values = sqlclient::readCommandLineParameters(args);
    if (values.con) {
        // The console needs only the connection bar's values: no frame, no
        // surface, no toolkit. The window would stay hidden in any case.
        sqlclient::runStandaloneConsole(netcon, values);
        return;
    }
    sqlclient::ClientStyle::install();
    frame = new ClientFrame(QStringLiteral("Client"), netcon);
    RWMenu menu(frame);
    menu.CreateMenu();

    auto* surface = new Client();
    frame->setCentralWidget(surface);
    // From here on the frame owns the surface, as setCentralWidget() takes ownership.
    surface->m_fStandAlone = true;
    try {
        surface->init(args);
    } catch (...) {
        // Deleting the frame also deletes the surface inside it, and the QPointer becomes null, so
        // later checks of Client::frame see no window.
        delete frame.data();
        throw;
    }
    // Comes after init(args), because the layout takes up whichever field objects exist at this
    // moment.
    surface->start();
    frame->app = surface;

    // The inside of the window is 950 by 480 below the menu bar; the window
    // system adds its own borders and title bar outside that.
    frame->resize(kInsideWidth, kInsideHeight + frame->menuBar()->sizeHint().height());

    frame->show();
}

// Having no host reads the same as a host that gives no value: nullopt, which leaves the defaults
// in place.
std::optional<std::string> Client::getParameter(std::string_view name) const {
    if (host_ == nullptr) {
        return std::nullopt;
    }
    return host_->getParameter(name);
}

void Client::init() {
    if (host_ == nullptr) {
        return;
    }
    // Fields filled by a host keep the fixed column width, while the command line's data source,
    // user and password fields are sized to their text.
    applyParameters(
        sqlclient::readHostParameters([this](std::string_view name) { return getParameter(name); }),
        FieldWidth::Columns);
}

void Client::init(const std::vector<std::string>& args) {
    applyParameters(sqlclient::readCommandLineParameters(args), FieldWidth::FitText);
}

// Applies just the values that are present; an absent one leaves the default or an earlier setting
// untouched, so calls can be layered. userFields sets the width of the data source, user and
// password fields, whereas the host name keeps the column width in either case.
void Client::applyParameters(const sqlclient::ParameterValues& values, FieldWidth userFields) {
    if (values.hostsname) {
        hst_text = replaceField(hst_text, *values.hostsname, FieldWidth::Columns, "hst_text");
    }
    if (values.port_no) {
        sv_port = *values.port_no;
    }
    if (values.con) {
        g_bool_con = true;
    }
    if (values.dsn) {
        dsn_str = values.dsn;
        dsn_text = replaceField(dsn_text, *values.dsn, userFields, "dsn_text");
    }
    if (values.user) {
        user_str = values.user;
        user_text = replaceField(user_text, *values.user, userFields, "user_text");
    }
    if (values.tls) {
        tls_.mode = *values.tls;
    }
    if (values.tlsCa) {
        tls_.ca = *values.tlsCa;
    }
    if (values.tlsCert) {
        tls_.cert = *values.tlsCert;
    }
    if (values.tlsKey) {
        tls_.key = *values.tlsKey;
    }
    if (values.waitSeconds) {
        // The options are read, changed in one member and written back, so that the other options
        // survive. As netcon is static, the new wait holds for every user of the connection.
        NetWork::Options options = netcon.options();
        options.answerWait = std::chrono::seconds(*values.waitSeconds);
        netcon.setOptions(options);
    }
    sqlclient::applyOutputParameters(values, output_);
    if (values.passwd) {
        pass_str = values.passwd;
        pass_text =
            replaceField(pass_text, *values.passwd, userFields, "pass_text", QLineEdit::Password);
    }
}

// Makes a new field and deletes the old one, which may be null on first creation. The caller must
// store the result, since its old pointer dangles afterwards. After buildLayout() this would take
// the placed field out of the window and leave a hidden one that no layout holds, so it belongs
// before start().
TextField* Client::replaceField(TextField* old, const std::string& text, FieldWidth width,
                                const char* name, QLineEdit::EchoMode echo) {
    TextField* field = width == FieldWidth::Columns
                           ? new TextField(qs(text), kFieldColumns, this)
                           : new TextField(qs(text), TextField::Width::FitText, this);
    field->setObjectName(QLatin1String(name));
    field->setEchoMode(echo);
    if (echo == QLineEdit::Password) {
        // A password echoes "*", whatever the style's own character is.
        field->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    }
    // A text longer than the field shows its start.
    field->setCursorPosition(0);
    // An explicit hide keeps the child from appearing together with its parent; buildLayout()
    // shows it once it has a place.
    field->hide();
    delete old;
    return field;
}

// Makes a hidden button whose label doubles as its command: the click hands the label to action(),
// and dispatch() compares it with fixed strings. Changing a label therefore means changing the
// matching string in dispatch() too.
QPushButton* Client::makeButton(const QString& label, const char* name, bool enabled) {
    auto* button = new QPushButton(label, this);
    button->setObjectName(QLatin1String(name));
    button->setEnabled(enabled);
    button->hide();
    button->installEventFilter(pressGuard_);
    // What the user did while the handler blocked is dropped: one press, one run.
    connect(button, &QPushButton::clicked, this, [this, button] {
        action(button, button->text());
        QueuedInputDrop::dropQueuedInput();
    });
    return button;
}

// Lays the surface out once; the started_ flag turns a repeated call into a no-op, which would
// otherwise build a second set of panels and start another thread. With g_bool_con set no layout
// is built, and the fields stay hidden but can still be read by connectionBar().
void Client::start() {
    if (started_) {
        return;
    }
    started_ = true;
    if (!g_bool_con) {
        buildLayout();
    }
    // A jthread joins when it is destroyed, so whatever run() does has to end before the surface
    // can go away.
    m_thread = std::jthread([this] { run(); });
}

void Client::stop() {}

void Client::destroy() {}

void Client::run() {}

// Stacks three panels: labelled fields at the top, the two text areas in the middle and the
// buttons below. The widgets already exist as hidden children of the surface and are moved into
// their panels here.
void Client::buildLayout() {
    auto* region = new QVBoxLayout(this);
    region->setContentsMargins(0, 0, 0, 0);
    region->setSpacing(0);

    auto* north = new QWidget(this);
    north->setObjectName(QStringLiteral("north"));
    auto* northFlow = new FlowLayout(north);
    const std::array<std::pair<QString, TextField*>, 4> bar = {{
        {QStringLiteral("ホスト名"), hst_text},
        {QStringLiteral("ユーザ名"), user_text},
        {QStringLiteral("パスワード"), pass_text},
        {QStringLiteral("データソース名"), dsn_text},
    }};
    for (const auto& [text, field] : bar) {
        northFlow->addWidget(new QLabel(text, north));
        field->setParent(north);
        northFlow->addWidget(field);
        // setParent() leaves a widget hidden even if it was visible before, so showing it has to
        // follow the move. The same order is kept for the areas and buttons below.
        field->show();
    }

    auto* centre = new QWidget(this);
    centre->setObjectName(QStringLiteral("centre"));
    auto* centreFlow = new FlowLayout(centre);
    for (TextArea* area : {msg_text, msg_in}) {
        // Each area gets a panel with a flow layout of its own, and the centre's flow then
        // arranges the two panels.
        auto* holder = new QWidget(centre);
        auto* holderFlow = new FlowLayout(holder);
        area->setParent(holder);
        holderFlow->addWidget(area);
        area->show();
        centreFlow->addWidget(holder);
    }

    auto* south = new QWidget(this);
    south->setObjectName(QStringLiteral("south"));
    auto* southFlow = new FlowLayout(south);
    for (QPushButton* button : {con_btn, dis_btn, ro_btn, rw_btn, go_btn, clrU_btn, clrD_btn,
                                rerun_btn, cmt_btn, roll_btn}) {
        button->setParent(south);
        southFlow->addWidget(button);
        button->show();
    }

    // The regions cover the painted line, as the layout's panels do.
    for (QWidget* panel : {north, centre, south}) {
        panel->setAutoFillBackground(true);
    }
    region->addWidget(north);
    // The stretch of 1 gives the spare height to the text areas; the top and bottom bars have no
    // stretch.
    region->addWidget(centre, 1);
    region->addWidget(south);
}

void Client::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    paint(painter);
}

void Client::paint(QPainter& g) {
    g.drawText(10, 20, QStringLiteral("SQL Client — C++20 / Qt 6"));
}

// Each row holds a parameter's name, its type and a description for display.
std::vector<std::array<QString, 3>> Client::getParameterInfo() {
    return {
        {QStringLiteral("hostsname"), QStringLiteral("String"), QStringLiteral("接続ホスト名")},
        {QStringLiteral("port_no"), QStringLiteral("int"), QStringLiteral("接続ポート番号")},
        {QStringLiteral("con"), QStringLiteral("String"), QStringLiteral("DOSモード")},
        {QStringLiteral("DSN"), QStringLiteral("String"), QStringLiteral("データソース名")},
        {QStringLiteral("USER"), QStringLiteral("String"), QStringLiteral("ユーザ名")},
        {QStringLiteral("PASSWD"), QStringLiteral("String"), QStringLiteral("パスワード")},
        {QStringLiteral("tls"), QStringLiteral("String"),
         QStringLiteral("TLS (off/require/verify)")},
        {QStringLiteral("tls_ca"), QStringLiteral("String"), QStringLiteral("信頼する証明書")},
        {QStringLiteral("tls_cert"), QStringLiteral("String"),
         QStringLiteral("クライアント証明書")},
        {QStringLiteral("tls_key"), QStringLiteral("String"), QStringLiteral("クライアント鍵")},
        {QStringLiteral("null"), QStringLiteral("String"), QStringLiteral("NULLの表示")},
        {QStringLiteral("format"), QStringLiteral("String"),
         QStringLiteral("行の形式 (plain/csv/tsv)")},
        {QStringLiteral("timing"), QStringLiteral("String"),
         QStringLiteral("実行時間の表示 (on/off)")},
    };
}

QString Client::getAppletInfo() {
    return QStringLiteral(
        "Client: SQL gateway client\r\nAuthor: the DivxSqlSuite team\r\n"
        "Made with C++20, Qt 6 and CMake");
}

bool Client::mouseDown(QObject* /*evt*/, int /*x*/, int /*y*/) {
    return true;
}

bool Client::mouseUp(QObject* /*evt*/, int /*x*/, int /*y*/) {
    return true;
}

void Client::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // The handler's result decides acceptance: true keeps the event here, while false would let Qt
    // pass it on to the parent widget.
    event->setAccepted(mouseDown(this, at.x(), at.y()));
}

void Client::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    event->setAccepted(mouseUp(this, at.x(), at.y()));
}

// Wraps one command with the busy flag and, outside console mode, with the wait indicator. The
// flag matters because user events can be delivered while the command waits, and a second command
// would then use the same session in the middle of an exchange.
bool Client::action(QObject* evt, const QString& obj) {
    if (qobject_cast<QPushButton*>(evt) == nullptr || acting_) {
        return false;
    }
    acting_ = true;
    // Declared before the guard, so that it still exists when the guard runs at scope exit.
    std::optional<sqlclient::WaitIndicator> indicator;
    // Whatever way the action ends, the next press is taken again and no wait runs the hook.
    const auto done = qScopeGuard([this, &indicator] {
        // The hook is cleared first because it holds a reference to the indicator: a tick after
        // reset() would reach into an empty optional.
        netcon.setWaitHook({});
        indicator.reset();
        acting_ = false;
    });
    if (!g_bool_con) {
        // The callback captures the optional rather than the indicator, which is still being
        // constructed at this point; it is dereferenced only when the callback is called.
        indicator.emplace(this, [&indicator] { stopPressed(*indicator); });
        netcon.setWaitHook([&indicator] { indicator->tick(); });
    }
    return dispatch(obj);
}

// Which press this is comes from netcon's cancel state, not from a counter kept here. The early
// return after a cancel request leaves the session open, so the wait goes on until the gateway
// answers or the user presses again.
void Client::stopPressed(sqlclient::WaitIndicator& indicator) {
    if (netcon.cancelOffered() && !netcon.cancelSent()) {
        netcon.requestCancel();
        indicator.setText(QStringLiteral("中止しています…"));
        return;
    }
    netcon.abandonWait();
}

// Picks the command by exact comparison with the button labels. An unknown label gives false
// without a message; a std::exception from any command is reported in the window and on the
// standard output, and also gives false.
bool Client::dispatch(const QString& obj) {
    try {
        if (obj == QStringLiteral("実行")) {
            gogo();
        } else if (obj == QStringLiteral("接続")) {
            connectFlow();
        } else if (obj == QStringLiteral("切断")) {
            disconnectFlow();
        } else if (obj == QStringLiteral("クリア上")) {
            msg_text->clear();
        } else if (obj == QStringLiteral("クリア下")) {
            // Undoable, as an edit of the user's own would be.
            msg_in->replaceText({});
        } else if (obj == QStringLiteral("再実行")) {
            // The typed text it replaces can be brought back with undo.
            msg_in->replaceText(qs(save_sql));
            // With nothing run yet the lower area is now empty, and the press ends quietly;
            // calling gogo() could end in its error for a text without statements.
            if (!msg_in->toPlainText().isEmpty()) {
                gogo();
            }
        } else if (obj == QStringLiteral("commit")) {
            session_.command("$commit");
            showPlain();
        } else if (obj == QStringLiteral("roll back")) {
            session_.command("$roll");
            showPlain();
        } else if (obj == QStringLiteral("read only") || obj == QStringLiteral("read write")) {
            // Switching modes commits first; both answers are shown.
            session_.command("$commit");
            // The commit's answer is shown before the next command is sent, as showPlain() reads
            // whatever netcon.get_list holds at that moment. If the commit throws, the mode
            // command is not sent.
            showPlain();
            session_.command(obj == QStringLiteral("read only") ? "$reado" : "$readw");
            showPlain();
        } else {
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        std::cout << "エラー!" << error.what() << std::endl;
        appendUpper(std::string("\nエラー") + error.what());
        // A session lost on the way leaves nothing to send to.
        if (!netcon.isConnected()) {
            // A failed statement on a live connection leaves the buttons as they are, so the user
            // can correct it and go on.
            setConnected(false);
        }
        return false;
    }
}

// Reads the fields at the time of the call, so edits made since the last connect count. The port
// and the TLS settings have no field and come from the members that the parameters set.
sqlclient::ConnectionSettings Client::connectionBar() const {
    return {hst_text->text().toStdString(),  sv_port,
            user_text->text().toStdString(), pass_text->text().toStdString(),
            dsn_text->text().toStdString(),  tls_};
}

void Client::connectFlow() {
    const auto outcome =
        session_.connect(connectionBar(), [this](sqlclient::ClientSession::Outcome /*outcome*/,
                                                 const std::vector<std::string>& lines) {
            // Each line gets a leading newline and the whole goes out in one append: the lines "a"
            // and "b" become "\na\nb", which starts below the text already shown.
            std::string text;
            for (const std::string& line : lines) {
                text += "\n" + line;
            }
            appendUpper(text);
        });
    // Any other outcome leaves the connect button enabled, so the user can try again after reading
    // the lines shown above.
    if (outcome == sqlclient::ClientSession::Outcome::Connected) {
        putOKmes(QStringLiteral("接続"));
        setConnected(true);
    }
}

void Client::disconnectFlow() {
    // When netcon reports false, no success message appears and the buttons keep their connected
    // state.
    if (!netcon.DisConnect()) {
        return;
    }
    putOKmes(QStringLiteral("切断"));
    setConnected(false);
}

// The connect button is the inverse of the other nine: with true it is disabled and they are
// enabled, with false the reverse. It changes widgets only, so callers set it after the connection
// itself has changed.
void Client::setConnected(bool connected) {
    con_btn->setEnabled(!connected);
    for (QPushButton* button :
         {dis_btn, ro_btn, rw_btn, go_btn, clrU_btn, clrD_btn, rerun_btn, cmt_btn, roll_btn}) {
        button->setEnabled(connected);
    }
}

// Puts msg in front of a fixed ending on a new line, so "接続" is shown as "接続できました！！".
void Client::putOKmes(const QString& msg) {
    msg_text->appendText(QStringLiteral("\n") + msg + QStringLiteral("できました！！"));
}

void Client::appendUpper(const std::string& text) {
    msg_text->appendText(qs(text));
}

// Shows the answer held in netcon.get_list, so it has to follow the command or exchange whose
// answer is wanted.
void Client::showPlain() {
    std::string text;
    sqlclient::appendPlain(netcon.get_list, text);
    appendUpper(text);
}

void Client::showRows(sqlclient::Heading heading) {
    std::string text;
    try {
        // The window shows rows its own way; only the NULL text is the user's choice.
        sqlclient::appendRows(netcon.get_list, heading, text, {},
                              {sqlclient::RowFormat::Plain, output_.rows.nullText});
    } catch (...) {
        // Rows formatted before the failure are still shown. The rethrow then lets dispatch() add
        // the error below them and stops the remaining statements.
        appendUpper(text);
        throw;
    }
    appendUpper(text);
}

void Client::gogo() {
    gogo(msg_in->toPlainText().toStdString());
}

void Client::gogo(const std::string& buff) {
    // Saved whole and before anything can throw, so the rerun button brings back the complete text
    // even when it failed. Pieces are not saved one by one.
    save_sql = buff;
    const std::vector<std::string> pieces = sqlclient::splitPieces(buff);
    if (pieces.empty()) {
        throw sqlclient::SessionError("実行する文がありません: \"" + buff + "\"");
    }
    // A piece that trims to nothing ends the run; so does one that is only
    // a "--" comment, which leaves nothing to send once made one line.
    for (const std::string& piece : pieces) {
        const std::string statement = sqlclient::trim(piece);
        // The one-line form serves only as a test here; runInWindow() gets the trimmed statement
        // and makes its own. For the pieces "select 1", " " and "select 2" the first runs, the
        // blank one returns, and the last is not sent.
        if (statement.empty() || sqlclient::trim(sqlclient::oneLine(statement)).empty()) {
            return;
        }
        runInWindow(statement);
    }
}

// Sends one statement and shows its answer. exchange() returns just the layout to use; the content
// is read from netcon.get_list by the show methods.
void Client::runInWindow(const std::string& typed) {
    using Layout = sqlclient::ClientSession::AnswerLayout;
    // Lives until the end of the function, so its scope spans both the exchange and the display.
    // With timing off it is given no stream.
    const sqlclient::StatementTimer timing(output_.timing ? &std::cerr : nullptr);
    switch (session_.exchange(sqlclient::oneLine(typed))) {
        case Layout::Plain:
            showPlain();
            break;
        case Layout::RowsWithHeading:
            showRows(sqlclient::Heading::Shown);
            break;
        case Layout::RowsWithoutHeading:
            showRows(sqlclient::Heading::Hidden);
            break;
    }
}

// Makes a fresh loop from the current streams and output settings. Its lambda captures this, so
// the loop must not outlive the surface, and it reads the connection fields when called rather
// than now.
sqlclient::ConsoleLoop Client::consoleLoop() {
    sqlclient::ConsoleLoop loop(
        netcon, session_, console_, [this] { return connectionBar(); }, save_sql);
    loop.setOutput(output_);
    return loop;
}

// Runs the console on this surface's own session, streams and fields. main() does not come through
// here: its console mode starts without a Client object.
void Client::cmd_com() {
    sqlclient::runConsole(
        netcon, session_, console_, [this] { return connectionBar(); }, save_sql, g_prompt,
        output_);
}

Client::ConsoleStep Client::gogogo(const std::string& buff) {
    // The loop is a temporary for this one statement; the session and the streams it works with
    // belong to the surface and carry on to the next call.
    return consoleLoop().runStatement(buff);
}

// The window's start, for the Client class module, which loads this module
// only when the command line asks for a window.
extern "C" __attribute__((visibility("default"))) void clientWindowMain(
    const std::vector<std::string>& args) {
    // In console mode main() returns without creating a frame, which is why the pointer is tested
    // before the icon is arranged.
    Client::main(args);
    // The windows' icon, for task bars and docks: the one installed in the icon theme. Finding
    // it loads the icon engines and reads the theme's index, milliseconds that the window's
    // first appearance does not wait for; the window system takes the icon when it comes.
    if (Client::frame != nullptr) {
        sqlclient::runAfterFirstExpose(Client::frame, [] {
            QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("sqlclient")));
        });
    }
}
