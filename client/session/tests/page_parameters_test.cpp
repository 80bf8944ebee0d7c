#include "page_parameters.h"

#include <gtest/gtest.h>

namespace sqlclient {
namespace {

TEST(PageParametersTest, ReadsParamElementsInAnyCaseAndQuoting) {
    const PageParameters page = PageParameters::parse(R"(<html><body>
<applet code="Client" width=950 height=480>
  <param name="hostsname" value="127.0.0.1">
  <PARAM NAME=port_no VALUE=2551>
  <param value='a=b;c="d"' name='DSN' />
  <param name="USER" value="&lt;me&gt; &amp; &quot;you&quot;">
  <param name="con">
  <param name="hostsname" value="second">
  <parameter name="PASSWD" value="not a param element">
</applet></body></html>)");
    EXPECT_EQ(page.get("hostsname"), "127.0.0.1");
    EXPECT_EQ(page.get("port_no"), "2551");
    EXPECT_EQ(page.get("DSN"), "a=b;c=\"d\"");
    EXPECT_EQ(page.get("USER"), "<me> & \"you\"");
    EXPECT_EQ(page.get("con"), "");
    EXPECT_EQ(page.get("PASSWD"), std::nullopt);
    EXPECT_EQ(page.get("dsn"), std::nullopt);
}

TEST(PageParametersTest, ToleratesTruncatedPages) {
    EXPECT_TRUE(PageParameters::parse("").all().empty());
    EXPECT_TRUE(PageParameters::parse("<param").all().empty());
    EXPECT_EQ(PageParameters::parse("<param name=\"x\" value=\"unclosed").get("x"), "unclosed");
}

}  // namespace
}  // namespace sqlclient
