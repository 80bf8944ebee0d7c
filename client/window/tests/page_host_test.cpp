/*
 * Checks how an applet page becomes a running client surface: the page text is parsed into
 * parameters, PageHost applies them, and the tests read the surface's fields. Pages come either
 * from a string through hostPage() or from a file through PageHost::readPage().
 */
#include "page_host.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLayout>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/iconv_codec.h"
#include "base/temporary_folder.h"
#include "text_area.h"
#include "text_field.h"

namespace sqlclient {

namespace {

// Wraps the given param tags in an applet element. The caller owns the returned host.
PageHost* hostPage(const std::string& params) {
    return new PageHost(
        sqlclient::PageParameters::parse("<applet code=Client>" + params + "</applet>"));
}

TEST(PageHostTest, AttachesTheParametersAndStartsTheSurface) {
    std::unique_ptr<PageHost> host(hostPage(
        R"(<param name="hostsname" value="db.example"><param name="port_no" value="2600">
           <param name="DSN" value="Driver=SQLite3;Database=x.db"><param name="USER" value="u">
           <param name="PASSWD" value="p">)"));
    Client* surface = host->surface();
    ASSERT_NE(surface, nullptr);
    EXPECT_FALSE(surface->m_fStandAlone);
    EXPECT_EQ(surface->hst_text->text(), QStringLiteral("db.example"));
    EXPECT_EQ(surface->sv_port, 2600);
    // A page may carry a whole connection string, "=" and all.
    EXPECT_EQ(surface->dsn_text->text(), QStringLiteral("Driver=SQLite3;Database=x.db"));
    // Hosted fields keep 15 columns.
    EXPECT_EQ(surface->user_text->columns(), 15);
    EXPECT_EQ(surface->pass_str, "p");
    EXPECT_NE(surface->layout(), nullptr);
    EXPECT_TRUE(surface->con_btn->isEnabled());
}

// Parameters take effect in order up to the bad one. The host before it is kept, the port stays
// 2550, and "con" and USER after it are ignored, so the user remains "Admin". The surface is still
// laid out, where the same port on the command line makes Client::main throw.
TEST(PageHostTest, BadPortEndsTheReading) {
    std::unique_ptr<PageHost> host(hostPage(
        R"(<param name="hostsname" value="h"><param name="port_no" value="x">
           <param name="con"><param name="USER" value="someone">)"));
    Client* surface = host->surface();
    EXPECT_EQ(surface->hst_text->text(), QStringLiteral("h"));
    EXPECT_EQ(surface->sv_port, 2550);
    EXPECT_FALSE(surface->g_bool_con);
    EXPECT_EQ(surface->user_text->text(), QStringLiteral("Admin"));
    EXPECT_NE(surface->layout(), nullptr);
}

TEST(PageHostTest, ConWithoutValueSelectsConsoleModeWithoutLayout) {
    std::unique_ptr<PageHost> host(hostPage(R"(<param name="con">)"));
    EXPECT_TRUE(host->surface()->g_bool_con);
    EXPECT_EQ(host->surface()->layout(), nullptr);
    // The hosted console shows only its painted line, at x 10 with its
    // baseline at y 20.
    host->resize(400, 100);
    host->show();
    const QImage image = host->surface()->grab().toImage();
    // Sampled well to the right of and below the painted line, so it is plain background to
    // compare with.
    const QRgb background = image.pixel(300, 60);
    int inked = 0;
    // The box reaches from above the letters to just below the baseline at 20. Counting differing
    // pixels proves that something was drawn without depending on the font.
    for (int y = 8; y <= 22; ++y) {
        for (int x = 10; x < 200; ++x) {
            inked += image.pixel(x, y) != background ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 50);
    EXPECT_EQ(image.pixel(5, 60), background);
    // Closing the page keeps the surface as it was.
    host->close();
    EXPECT_FALSE(host->surface()->msg_text->isVisible());
}

// A page file written in Shift_JIS, as a Japanese page often is, shows its values as written.
TEST(PageHostTest, ShiftJisPageFileShowsItsValuesAsWritten) {
    const base::TemporaryFolder folder("page-host");
    const std::filesystem::path file = folder.path() / "client.html";
    // The literals below are UTF-8; encoding them as CP932 makes the file's bytes agree with the
    // charset its meta tag declares.
    base::TextCodec encoder(base::TextCodec::Direction::FromUtf8, "CP932");
    std::string bytes;
    encoder.convert(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
        "</head><body><applet code=Client><param name=\"USER\" value=\"山田&nbsp;&#x592A;郎\">"
        "</applet></body></html>",
        bytes);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before readPage opens it. Binary mode keeps the encoded bytes unchanged.
    std::ofstream(file, std::ios::binary) << bytes;
    PageHost host(PageHost::readPage(file.string()));
    // Character references are resolved too: &nbsp; gives U+00A0 and &#x592A; gives 太, next to
    // characters stored directly.
    EXPECT_EQ(host.surface()->user_text->text(), QStringLiteral("山田\u00a0太郎"));
}

// Catches by hand instead of using EXPECT_THROW, because the message must hold both the file name
// and the system's reason.
TEST(PageHostTest, ReadPageNamesAMissingFile) {
    try {
        PageHost::readPage("no-such-page.html");
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("no-such-page.html"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos)
            << error.what();
    }
}

}  // namespace

}  // namespace sqlclient
