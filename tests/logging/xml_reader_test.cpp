/*
 * Tests the XML parser on the program's built-in logging configuration and on small hand-made
 * texts. Parse takes a text and an optional length; on success GetRoot gives the element tree,
 * whose nodes report names, attributes, children and line numbers, and on failure GetError gives a
 * message ending in a line number while the root is null. The cases cover attribute value forms,
 * skipped markup, error messages, every truncation of the built-in text, an embedded NUL and the
 * nesting limit.
 */
#include "logging/xml_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtin_config.h"

namespace {

const CXmlNode* ParseOk(CXmlParser& parser, const std::string& text) {
    // On failure the message and the whole text go into the report; the root is returned either
    // way and is null after a failure.
    EXPECT_TRUE(parser.Parse(text.data(), text.size())) << parser.GetError().GetString() << "\n" << text;
    return parser.GetRoot();
}

std::string AttributeOf(const std::string& tagAttributes) {
    CXmlParser parser;
    // The tag is left open so each case supplies its own attributes and the tag's end.
    const CXmlNode* root = ParseOk(parser, "<a " + tagAttributes);
    if (!root) return "<parse failed>";
    const char* v = root->GetAttribute("v");
    return v ? v : "<absent>";
}

}  // namespace

TEST(XmlReader, ReadsTheProgramsBuiltInConfiguration) {
    std::string text = BuiltInLoggingConfig();
    // Any change to the built-in text changes this size and likely the line number checked below.
    ASSERT_EQ(text.size(), 610u);
    CXmlParser parser;
    const CXmlNode* root = ParseOk(parser, text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "logger:configuration");
    EXPECT_STREQ(root->GetAttribute("replace"), "false");
    ASSERT_EQ(root->GetChildCount(), 3);
    EXPECT_EQ(root->GetChildAt(0)->GetName(), "appender");
    EXPECT_EQ(root->GetChildAt(1)->GetName(), "category");
    EXPECT_EQ(root->GetChildAt(2)->GetName(), "root");
    // Lines are counted from 1.
    EXPECT_EQ(root->GetChildAt(2)->GetLine(), 16);

    const CXmlNode* appender = root->GetChild("appender");
    ASSERT_EQ(appender->GetAttributeCount(), 2);
    EXPECT_EQ(appender->GetAttributeAt(0)->name, "name");
    EXPECT_EQ(appender->GetAttributeAt(1)->value, "RollingFileAppender");
    const CXmlNode* param = appender->GetChild("param");
    EXPECT_STREQ(param->GetAttribute("name"), "File");
    EXPECT_STREQ(param->GetAttribute("value"), "*[NoFileNameSet]*");
    const CXmlNode* layoutParam = appender->GetChild("layout")->GetChild("param");
    EXPECT_STREQ(layoutParam->GetAttribute("name"), "ConversionPattern");
    EXPECT_STREQ(layoutParam->GetAttribute("value"), "%d [%-5p][%8t] %m %n");

    // Names are matched exactly, and children come in document order.
    EXPECT_EQ(root->GetChild("Root"), nullptr);
    EXPECT_EQ(root->GetChildren("category").size(), 1u);
    EXPECT_EQ(appender->GetAttribute("Name"), nullptr);
}

TEST(XmlReader, AttributeValueForms) {
    struct {
        const char* attributes;
        const char* value;
    } cases[] = {
        {"v=\"double\"/>", "double"},
        {"v='single \"inner\"'/>", "single \"inner\""},
        {"v=bare/>", "bare"},
        {"v=bare>text</a>", "bare"},
        {"v=bare w=\"x\"/>", "bare"},
        {"v=a/b/>", "a/b"},
        {"v = \"spaced\" />", "spaced"},
        {"v=\"  kept  \"/>", "  kept  "},
        {"v=\"\"/>", ""},
        {"v=\"C:\\\\Logs\\\\x\"/>", "C:\\Logs\\x"},
        {"v=\"say \\\"hi\\\"\"/>", "say \"hi\""},
        {"v=a\\ b/>", "a b"},
        {"v=\"\\q\"/>", "q"},
        {"v=\"&amp;&lt;&gt;&quot;&apos;\"/>", "&<>\"'"},
        {"v=\"&unknown; & &amp\"/>", "&unknown; & &amp"},
        {"v=\"line\r\nbreak\"/>", "line\r\nbreak"},
    };
    // Values may be double-quoted, single-quoted or bare; a bare value ends at a space, a '>' or a
    // '/>' but keeps a lone '/'. A backslash takes the next character as it is, the five standard
    // entities are decoded, unknown or unterminated ones stay as written, and spaces inside quotes
    // and CR LF are kept.
    for (const auto& c : cases) EXPECT_EQ(AttributeOf(c.attributes), c.value) << c.attributes;
}

TEST(XmlReader, PassesOverDeclarationsCommentsAndText) {
    std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE cfg [ <!ENTITY x \"a>b\"> ]>\n"
        "<!-- a <comment> -->\n"
        "<cfg>some text <![CDATA[<not-an-element/>]]>\n"
        "  <!-- inner --><?pi data?>\n"
        "  <item/>\n"
        "</cfg>\n"
        "<!-- trailing -->\n";
    CXmlParser parser;
    // The BOM, the declaration, the DOCTYPE with a '>' inside its quotes, comments, CDATA, the
    // processing instruction and text content are all passed over.
    const CXmlNode* root = ParseOk(parser, text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "cfg");
    ASSERT_EQ(root->GetChildCount(), 1);
    EXPECT_EQ(root->GetChildAt(0)->GetName(), "item");
    EXPECT_EQ(root->GetChildAt(0)->GetLine(), 6);
}

TEST(XmlReader, MalformedTextsFailWithTheirLine) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"<a>\n<b>\n</c>\n</a>", "mismatched end tag </c>, expected </b> (line 3)"},
        {"<a>\n</a>\n</a>", "end tag </a> without a start tag (line 3)"},
        {"<a/>\n<b/>", "second root element <b> (line 2)"},
        {"<a/>\ntext", "text outside the root element (line 2)"},
        {"", "no root element (line 1)"},
        {"  \n <!-- only -->", "no root element (line 2)"},
        {"<a>\n<b>", "unexpected end of text: <b> opened at line 2 is not closed (line 2)"},
        {"<a\n  v=\"open", "unexpected end of text in the value of attribute 'v' begun at line 2 (line 2)"},
        {"<a v=\"x\\", "unexpected end of text in the value of attribute 'v' begun at line 1 (line 1)"},
        {"<a flag/>", "attribute 'flag' has no value (line 1)"},
        {"<a v=1 <b/>", "unexpected character '<' inside a tag (line 1)"},
        {"<>", "element without a name (line 1)"},
        {"<a><!-- never closed", "unterminated comment opened at line 1 (line 1)"},
        {"<a></a", "unexpected end of text in end tag </a> (line 1)"},
    };
    for (const auto& c : cases) {
        CXmlParser parser;
        EXPECT_FALSE(parser.Parse(c.text)) << c.text;
        // The line in brackets is where the parser gave up; an unclosed element, attribute or
        // comment also names the line where it began.
        EXPECT_EQ(parser.GetError(), c.error) << c.text;
        // A failed parse leaves no partial tree behind.
        EXPECT_EQ(parser.GetRoot(), nullptr);
    }
}

TEST(XmlReader, EveryTruncationOfTheBuiltInTextFailsCleanly) {
    // Each prefix sits in a buffer of exactly its size, so a read past the end is caught.
    std::string text = BuiltInLoggingConfig();
    size_t lastTag = text.rfind('>');
    // n stops at the last '>' so even the longest prefix lacks it, and every prefix must fail with
    // a line in its message.
    for (size_t n = 0; n <= lastTag; ++n) {
        std::vector<char> prefix(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        CXmlParser parser;
        EXPECT_FALSE(parser.Parse(prefix.data(), prefix.size())) << n;
        EXPECT_NE(parser.GetError().Find("(line "), -1) << n << ": " << parser.GetError().GetString();
    }
}

TEST(XmlReader, TextEndsAtItsFirstNul) {
    const char text[] = "<a/>\0<b/>";
    CXmlParser parser;
    // The length reaches past the NUL, yet the second element is not read as a second root.
    EXPECT_TRUE(parser.Parse(text, sizeof text - 1));
    EXPECT_EQ(parser.GetRoot()->GetName(), "a");
}

TEST(XmlReader, RefusesNestingBeyondTheLimit) {
    std::string deep;
    for (int i = 0; i < CXmlParser::kMaxDepth + 1; ++i) deep += "<e>";
    CXmlParser parser;
    // kMaxDepth + 1 open elements with none closed: the depth error is reported rather than the
    // end-of-text one.
    EXPECT_FALSE(parser.Parse(deep.c_str()));
    EXPECT_NE(parser.GetError().Find("nested deeper than 256"), -1);

    std::string fits;
    for (int i = 0; i < CXmlParser::kMaxDepth; ++i) fits += "<e>";
    for (int i = 0; i < CXmlParser::kMaxDepth; ++i) fits += "</e>";
    // The same parser is reused after its failure, and exactly kMaxDepth levels are accepted.
    EXPECT_TRUE(parser.Parse(fits.c_str())) << parser.GetError().GetString();
}
