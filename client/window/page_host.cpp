#include "page_host.h"

#include <QCloseEvent>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/errno_text.h"

namespace sqlclient {

PageHost::PageHost(sqlclient::PageParameters parameters, const QString& title)
    : parameters_(std::move(parameters)) {
    setObjectName(QStringLiteral("pagehost"));
    setWindowTitle(title.isEmpty() ? QStringLiteral("pagehost") : title);
    surface_ = new Client(this);
    setCentralWidget(surface_);
    // The surface gets the stand-alone window's inside size.
    resize(kSurfaceWidth, kSurfaceHeight);
    // The surface exists before the page's parameters reach it, as in a page:
    // its constructor's init() finds no host, the host's init() finds them.
    surface_->setHost(this);
    surface_->init();
    surface_->start();
}

PageHost::~PageHost() {
    leavePage();
    if (surface_) {
        surface_->setHost(nullptr);
    }
}

sqlclient::PageParameters PageHost::readPage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open the page file " + path + ": " +
                                 base::errnoText(errno));
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        throw std::runtime_error("cannot read the page file " + path + ": " +
                                 base::errnoText(errno));
    }
    return sqlclient::PageParameters::parse(text.str());
}

std::optional<std::string> PageHost::getParameter(std::string_view name) const {
    return parameters_.get(name);
}

void PageHost::closeEvent(QCloseEvent* event) {
    leavePage();
    event->accept();
}

void PageHost::leavePage() {
    if (left_ || !surface_) {
        return;
    }
    left_ = true;
    surface_->stop();
    surface_->destroy();
}

}  // namespace sqlclient
