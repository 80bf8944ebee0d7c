#pragma once

// The page host: a window that runs the client surface hosted, the way a page
// embeds it. It reads the <param> elements of a page file, creates the surface
// as its central widget (950 by 480), attaches the parameters and calls init() and start();
// closing the window calls stop() and destroy(). Owns the surface; event
// thread only.

#include <QMainWindow>
#include <QPointer>
#include <string>

#include "client.h"
#include "client/session/page_parameters.h"

namespace sqlclient {

class PageHost : public QMainWindow, public SurfaceHost {
public:
    static constexpr int kSurfaceWidth = 950;
    static constexpr int kSurfaceHeight = 480;

    explicit PageHost(sqlclient::PageParameters parameters, const QString& title = {});
    ~PageHost() override;
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // Reads a page file; throws std::runtime_error naming the file and the
    // system's reason when it cannot be read.
    static sqlclient::PageParameters readPage(const std::string& path);

    std::optional<std::string> getParameter(std::string_view name) const override;

    Client* surface() const { return surface_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void leavePage();

    sqlclient::PageParameters parameters_;
    QPointer<Client> surface_;
    bool left_ = false;
};

}  // namespace sqlclient
