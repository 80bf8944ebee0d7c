#include "page_host.h"

#include <QCloseEvent>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

namespace {

std::string systemText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, in the buffer or a static one.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

sqlclient::PageParameters PageHost::readPage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open the page file " + path + ": " + systemText(errno));
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        throw std::runtime_error("cannot read the page file " + path + ": " + systemText(errno));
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
