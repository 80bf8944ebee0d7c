/*
 * Checks how PageParameters picks names and values out of the param elements of an HTML page, from
 * plain and truncated markup through character references to the character set of the raw bytes.
 * References are tested both on decodeCharacterReferences alone and through a whole page, so a
 * failure can be placed in the decoder or in the parser.
 */
#include "page_parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "base/iconv_codec.h"
#include "html_references.h"

namespace sqlclient {
namespace {

// Element and attribute names match in any case, but parameter names match exactly: DSN is found
// and dsn is not. Of two elements with the same name the first wins. A missing value reads as the
// empty string, while an absent parameter gives nullopt.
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

// A tag cut off before its name adds no entry, and an unclosed quoted value runs to the end of the
// page.
TEST(PageParametersTest, ToleratesTruncatedPages) {
    EXPECT_TRUE(PageParameters::parse("").all().empty());
    EXPECT_TRUE(PageParameters::parse("<param").all().empty());
    EXPECT_EQ(PageParameters::parse("<param name=\"x\" value=\"unclosed").get("x"), "unclosed");
}

// Every kind of character reference a page may write in a value.
TEST(PageParametersTest, DecodesEveryCharacterReference) {
    const struct {
        const char* written;
        const char* meant;
    } cases[] = {
        {"&#12354;&#x3044;&#X3046;", "あいう"},
        {"a&nbsp;b", "a\u00a0b"},
        {"&eacute;&Eacute;&hellip;&mdash;&copy;&yen;&larr;&hearts;", "éÉ…—©¥←♥"},
        {"&amp;&lt;&gt;&quot;&apos;&#39;", "&<>\"''"},
        {"&NotEqualTilde;", "\u2242\u0338"},
        // Numeric references need no ";"; a named one does.
        {"&#12354x &amp b", "あx &amp b"},
        // No character: U+FFFD; 128 to 159 as Windows-1252 has them.
        {"&#0;&#xD800;&#x110000;&#99999999999;", "\ufffd\ufffd\ufffd\ufffd"},
        {"&#128;&#x99;&#x81;", "€™\u0081"},
        {"&nosuchname; & &#; &#x;", "&nosuchname; & &#; &#x;"},
    };
    // A case must not contain a bare double quote, which would end the value attribute built here.
    for (const auto& c : cases) {
        EXPECT_EQ(decodeCharacterReferences(c.written), c.meant) << c.written;
        const std::string page = std::string("<param name=\"v\" value=\"") + c.written + "\">";
        EXPECT_EQ(PageParameters::parse(page).get("v"), c.meant) << c.written;
    }
}

// Lets the cases be written in UTF-8 and still reach the parser as CP932 bytes.
std::string inCp932(const std::string& text) {
    base::TextCodec encoder(base::TextCodec::Direction::FromUtf8, "CP932");
    std::string bytes;
    encoder.convert(text, bytes);
    return bytes;
}

// The page is read in the character set it declares, UTF-8 when it declares none.
TEST(PageParametersTest, ReadsThePageInItsDeclaredCharacterSet) {
    // 山田 is written as characters and depends on the character set; 表 is written as a reference
    // and does not. Both must come out right in one value.
    const std::string param = "<param name=\"USER\" value=\"山田&#x8868;\">";
    const struct {
        const char* label;
        std::string bytes;
        const char* charset;
    } cases[] = {
        {"meta charset", inCp932("<meta charset=\"Shift_JIS\">" + param), "CP932"},
        {"http-equiv",
         inCp932("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=x-sjis\">" +
                 param),
         "CP932"},
        {"no declaration", "<html>" + param, "UTF-8"},
        {"UTF-8 mark", "\xEF\xBB\xBF" + param, "UTF-8"},
        {"UTF-8 declared", "<meta charset=utf-8>" + param, "UTF-8"},
    };
    for (const auto& c : cases) {
        // The labels Shift_JIS and x-sjis must both come back as CP932.
        EXPECT_EQ(PageParameters::declaredCharset(c.bytes), c.charset) << c.label;
        EXPECT_EQ(PageParameters::parse(c.bytes).get("USER"), "山田表") << c.label;
    }

    // UTF-16 with its mark.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character becomes two bytes, low byte first as the mark FF FE announces, so "<"
    // is 3C 00.
    for (const char c : std::string("<param name=\"USER\" value=\"")) {
        utf16 += c;
        utf16 += '\0';
    }
    // 山田 in UTF-16LE, then the closing quote and ">".
    utf16 += std::string("\x71\x5C\x30\x75\"\0>\0", 8);
    EXPECT_EQ(PageParameters::parse(utf16).get("USER"), "山田");

    // Bytes the declared set cannot read, and a set iconv does not know.
    EXPECT_EQ(
        PageParameters::parse("<meta charset=shift_jis><param name=a value=\"\x82\">").get("a"),
        "\ufffd");
    // An unknown set falls back to UTF-8, so é survives. In the check above, 82 opens a two-byte
    // character that the quote cannot complete; only that byte is replaced and the quote still
    // ends the value.
    EXPECT_EQ(
        PageParameters::parse("<meta charset=no-such-set><param name=a value=\"é\">").get("a"),
        "é");
}

}  // namespace
}  // namespace sqlclient
