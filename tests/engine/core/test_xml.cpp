/*
 * Checks the XML tree, the number conversions and the growing text buffer, mostly by round trips
 * and tables of input and expected result. A tree is built with init and add or by parsing bytes,
 * then written out and often parsed again. Attributes sit in the same child list as elements,
 * marked by isAttribute, so a plain walk from firstChild meets both. The parser returns a tree for
 * many broken documents, so tests that care about damage pass an XmlParseReport and look at it as
 * well as at the root.
 */
#include "engine/core/TextBuffer.h"
#include "engine/core/XmlNode.h"

#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace Zel::N4;

namespace {

// The text from XmlNode::write and copyTextField is released with std::free, so the default
// deleter of unique_ptr, which uses delete, would not match.
struct FreeText {
    void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// Takes ownership of the returned root. A refused document gives an empty pointer, which callers
// test before they use the tree. The length is passed explicitly, so a document may contain zero
// bytes.
std::unique_ptr<XmlNode> parse(const std::string& s)
{
    return std::unique_ptr<XmlNode>(XmlNode::parse(s.data(), static_cast<int>(s.size())));
}

// Writes a tree and copies the text into a string before the C buffer is freed. The length starts
// at -1, so a writer that never set it would fail the comparison with strlen. That comparison also
// shows that the reported length leaves out the terminator.
std::string write(const XmlNode* root, const char* encoding = nullptr)
{
    int length = -1;
    Text text(XmlNode::write(root, &length, encoding));
    EXPECT_TRUE(text);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(text.get()));
    return text.get();
}

// Pins the exact bytes of the layout: one tab per level, CR LF after each line, a value without
// child elements on the line of its tags, and a self-closing tag for an element with neither value
// nor children. Attributes go into the start tag although they were added as children.
TEST(XmlNode, WritesTabsCrLfAttributesAndText)
{
    XmlNode root;
    root.init("N4Patch", nullptr, false);
    root.add(XmlNode::kAttribute | XmlNode::kAsLastChild, "Version", "1");
    XmlNode* part = root.add(XmlNode::kAsLastChild, "N4Part", nullptr);
    part->add(XmlNode::kAttribute | XmlNode::kAsLastChild, "Type", "Delay");
    part->add(XmlNode::kAsLastChild, "Name", "My Delay");
    root.add(XmlNode::kAsLastChild, "Empty", nullptr);
    EXPECT_EQ(write(&root, "ISO-8859-1"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
              "<N4Patch Version=\"1\">\r\n"
              "\t<N4Part Type=\"Delay\">\r\n"
              "\t\t<Name>My Delay</Name>\r\n"
              "\t</N4Part>\r\n"
              "\t<Empty/>\r\n"
              "</N4Patch>\r\n");
}

// With an element child the value can't share the line of its tags, so it stands one tab deeper,
// like the child. Without an encoding argument the declaration names none.
TEST(XmlNode, ValueWithElementChildrenGoesOnItsOwnLine)
{
    XmlNode root;
    root.init("a", "text", false);
    root.add(XmlNode::kAsLastChild, "b", "1");
    EXPECT_EQ(write(&root), "<?xml version=\"1.0\"?>\r\n<a>\r\n\ttext\r\n\t<b>1</b>\r\n</a>\r\n");
}

TEST(XmlNode, SpecialCharactersRoundTripInTextAndAttributes)
{
    const char* tricky = "a<b & \"c\" 'd' >e";
    XmlNode root;
    root.init("r", tricky, false);
    root.add(XmlNode::kAttribute | XmlNode::kAsLastChild, "v", tricky);
    const std::string doc = write(&root);
    // All five reserved characters are escaped, the apostrophe and '>' included. The search is
    // satisfied by one occurrence, and the comparisons after parsing cover the text and the
    // attribute separately.
    EXPECT_NE(doc.find("a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;e"), std::string::npos);
    auto back = parse(doc);
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->value, tricky);
    EXPECT_STREQ(back->attributeValue("v"), tricky);
}

TEST(XmlNode, AddTakesUserTextLiterallyAndFormattedAddFormats)
{
    XmlNode root;
    root.init("r", nullptr, false);
    // A name typed by a user must never act as a format.
    XmlNode* n = root.add(XmlNode::kAsLastChild, "Name", "%s%s%n %d 100%");
    EXPECT_STREQ(n->value, "%s%s%n %d 100%");
    // A value of 5000 characters must come back whole, so add may not build it in a small fixed
    // buffer.
    const std::string longText(5000, 'z');
    EXPECT_STREQ(root.add(XmlNode::kAsLastChild, "Long", longText.c_str())->value, longText.c_str());
    EXPECT_STREQ(root.addFormatted(XmlNode::kAsLastChild, "Num", "%d-%s", 42, "x")->value, "42-x");
    // A null format still creates the node, only without a value, whereas a null name creates no
    // node at all.
    EXPECT_EQ(root.addFormatted(XmlNode::kAsLastChild, "None", nullptr)->value, nullptr);
    EXPECT_EQ(root.add(XmlNode::kAsLastChild, nullptr, "v"), nullptr);
}

TEST(XmlNode, AddAsSiblingInsertsAfterTheNode)
{
    XmlNode root;
    root.init("r", nullptr, false);
    XmlNode* a = root.add(XmlNode::kAsLastChild, "a", nullptr);
    root.add(XmlNode::kAsLastChild, "c", nullptr);
    // Without kAsLastChild the new node becomes the next sibling of the node it is called on, not
    // its child. Here a, c turns into a, b, c.
    a->add(0, "b", nullptr);
    std::string order;
    for (XmlNode* c = root.firstChild; c; c = c->nextSibling)
        order += c->name;
    EXPECT_EQ(order, "abc");
}

TEST(XmlNode, ParsesDeclarationCommentsEmptyElementsAndKeepsTextSpaces)
{
    auto root = parse("<?xml version=\"1.0\"?>\r\n<!-- note -->\n<a x=\"1\"/>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "a");
    ASSERT_TRUE(root->firstChild);
    EXPECT_TRUE(root->firstChild->isAttribute);
    EXPECT_STREQ(root->firstChild->name, "x");
    EXPECT_STREQ(root->firstChild->value, "1");
    // The attribute is the only child, so an empty element adds no further node, and its value
    // stays null instead of becoming an empty string.
    EXPECT_EQ(root->firstChild->nextSibling, nullptr);
    EXPECT_EQ(root->value, nullptr);

    // The line break and tab at the start are layout and are dropped, but the first space ends
    // that skipping. Both spaces before the words and everything after them, the final CR LF
    // included, belong to the value.
    auto text = parse("<t>\r\n\t  two words \r\n</t>");
    ASSERT_TRUE(text);
    EXPECT_STREQ(text->value, "  two words \r\n");
}

TEST(XmlNode, NamesAreMatchedWithoutRegardToCase)
{
    auto root = parse("<N4PATCH><n4part TYPE=\"Delay\"/><N4Part type=\"Gate\"/></N4PATCH>");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->nameIs("N4Patch"));
    XmlNode* p = root->element("N4Part");
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->attributeValue("Type"), "Delay");
    // The search goes on from the first match to its later siblings, again without regard to case.
    // A null name stands for an element of whatever name, so the null result further down means
    // that no element follows.
    XmlNode* q = p->nextElement("n4PART");
    ASSERT_TRUE(q);
    EXPECT_STREQ(q->attributeValue("tYpE"), "Gate");
    EXPECT_EQ(q->nextElement(nullptr), nullptr);
}

TEST(XmlNode, AttributeValuesRunToTheirClosingQuote)
{
    // '=' and the other quote character belong to a quoted value (a part named "a=b" was
    // read back as "a"); white space may stand around '='.
    XmlNode root;
    root.init("r", nullptr, false);
    root.add(XmlNode::kAttribute | XmlNode::kAsLastChild, "v", "a=b");
    XmlParseReport report;
    const std::string written = write(&root);
    std::unique_ptr<XmlNode> back(XmlNode::parse(written.data(), static_cast<int>(written.size()), &report));
    ASSERT_TRUE(back);
    EXPECT_TRUE(report.whole) << report.problem;
    EXPECT_STREQ(back->attributeValue("v"), "a=b");

    // One tag holds several hard cases: double quotes inside single quotes, white space around
    // '=', a '>' that must not end the tag, and a line break between attributes. The empty value
    // must come back as an empty string, which differs from a missing attribute.
    auto quoted = parse("<r a='say \"hi\"' b = \"x>y\"\n\tc=\"\"/>");
    ASSERT_TRUE(quoted);
    EXPECT_STREQ(quoted->attributeValue("a"), "say \"hi\"");
    EXPECT_STREQ(quoted->attributeValue("b"), "x>y");
    EXPECT_STREQ(quoted->attributeValue("c"), "");
    // With a null name element looks for the first child that is not an attribute. This root has
    // three children, all attributes, so there is none.
    EXPECT_EQ(quoted->element(nullptr), nullptr);
}

TEST(XmlNode, OnlyFirstTopLevelElementAndTextAfterFirstChildIsDropped)
{
    // Only text before the first child becomes the value: "head" is kept and "tail" is lost, while
    // the element after it is still read. The second root isn't linked as a sibling of the first.
    auto root = parse("<a>head<b/>tail<c>x</c></a><second/>");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->value, "head");
    EXPECT_EQ(root->nextSibling, nullptr);
    ASSERT_TRUE(root->element("b"));
    ASSERT_TRUE(root->element("c"));
    EXPECT_STREQ(root->element("c")->value, "x");
}

TEST(XmlNode, BadDocumentsFailOrParseLeniently)
{
    // A document fails when no element can be started from its beginning, and what breaks off
    // later still gives a tree. The case with a zero byte needs its length of 12 spelled out,
    // because a string built from the literal alone would end after "<a>".
    struct Case { std::string doc; bool parses; } cases[] = {
        {"", false},
        {"   ", false},
        {"garbage <a/>", false},
        {"</a>", false},
        {"<!-- only a comment -->", false},
        {"<", true},
        {"<a", true},
        {"<a x=\"1", true},
        {"<a><b><c>text", true},
        {"<a x=1 y>", true},
        {std::string("<a>\0<b/></a>", 12), true},
        {"<a>&amp;&lt;&#65;&x&</a>", true},
        {"<a>&#xD800;</a>", true},
    };
    for (const Case& c : cases) {
        auto root = parse(c.doc);
        EXPECT_EQ(root != nullptr, c.parses) << c.doc;
    }
    // Known references are decoded, while "&x&" has no closing ';' and stays as it stands. Thus
    // the text becomes "&<A&x&" and nothing is lost.
    auto entities = parse("<a>&amp;&lt;&#65;&x&</a>");
    EXPECT_STREQ(entities->value, "&<A&x&");
    auto unclosed = parse("<a><b><c>text");
    ASSERT_TRUE(unclosed && unclosed->element("b") && unclosed->element("b")->element("c"));
    EXPECT_STREQ(unclosed->element("b")->element("c")->value, "text");
}

TEST(XmlNode, ReadingIsBoundedByTheLength)
{
    // The bytes after the given length must not be read.
    const std::string doc = "<a>12345</a>";
    // Six bytes cover "<a>123", so the value ends at the limit although more digits follow in
    // memory.
    auto cut = std::unique_ptr<XmlNode>(XmlNode::parse(doc.data(), 6));
    ASSERT_TRUE(cut);
    EXPECT_STREQ(cut->value, "123");
    // Length 0 or less is no document: an empty file's bytes need not end with a zero.
    const char notTerminated[3] = {'<', 'b', '>'};
    EXPECT_EQ(XmlNode::parse(notTerminated, 0), nullptr);
    EXPECT_EQ(XmlNode::parse(notTerminated, -5), nullptr);
    EXPECT_EQ(XmlNode::parse(nullptr, 10), nullptr);
    // A heap block exactly as long as the document, no terminator: AddressSanitizer
    // builds report any read past it.
    const std::string text = "<c k=\"v\">t";
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    auto c = std::unique_ptr<XmlNode>(XmlNode::parse(exact.get(), static_cast<int>(text.size())));
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->value, "t");
}

TEST(XmlNode, DeepNestingIsRefusedAndLongSiblingChainsAreFreed)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // A chain of 100000 nested elements gives no root, yet twice as many siblings are accepted
    // below. The limit therefore concerns depth, not the number of elements.
    EXPECT_EQ(parse(deep), nullptr);

    std::string wide = "<r>";
    for (int i = 0; i < 200000; ++i)
        wide += "<c/>";
    wide += "</r>";
    auto root = parse(wide);
    ASSERT_TRUE(root);
    // Freeing must walk the siblings in a loop. One nested destructor call per sibling would go
    // 200000 calls deep here.
    root.reset(); // must not exhaust the stack
}

TEST(XmlNode, TellsWhetherAndWhereADocumentIsReadWhole)
{
    // The parser stays lenient (it builds what it can), and says where the text stops
    // being one document it reads whole: the first such place, by line and column.
    XmlNode written;
    written.init("N4Patch", nullptr, false);
    written.add(XmlNode::kAttribute | XmlNode::kAsLastChild, "Version", "1.1");
    XmlNode* part = written.add(XmlNode::kAsLastChild, "N4Part", nullptr);
    part->add(XmlNode::kAttribute | XmlNode::kAsLastChild, "Name", "a=b <\"c\"> & 'd'");
    // CR LF, the spaces after it and '&' in a text are all kept, so the comparison at the end of
    // this test can ask for the same bytes.
    part->add(XmlNode::kAsLastChild, "Text", "x\r\n  y & z");
    part->add(XmlNode::kAsLastChild, "Empty", nullptr);
    written.add(XmlNode::kAsLastChild, "Tail", "1");
    const std::string saved = write(&written, "UTF-8");

    const struct {
        const char* name;
        std::string doc;
        bool parses;     // a root comes back
        int line;        // 0: read whole
        int column;
        // Only a part of the message, since the check searches for it inside the reported problem.
        const char* problem;
    } cases[] = {
        {"written by the engine", saved, true, 0, 0, ""},
        {"declaration, comments, white space", "<?xml version=\"1.0\"?>\r\n<!-- 1 > 0 -->\n<a x=\"1\"/>\n<!-- end -->\n",
         true, 0, 0, ""},
        {"byte-order mark", "\xEF\xBB\xBF<a>t</a>", true, 0, 0, ""},
        {"document type with declarations", "<!DOCTYPE a [\n<!ELEMENT a ANY>\n<!ATTLIST a x CDATA #IMPLIED>\n]>\n<a x=\"1\"/>",
         true, 0, 0, ""},
        {"cut short in an element", "<a>\n\t<b>", true, 2, 5, "the document ends before </b>"},
        {"cut short in a tag", "<a><b x=\"1\"", true, 1, 12, "the document ends inside the tag <b>"},
        {"cut short in a text", "<a>12", true, 1, 6, "the document ends before </a>"},
        {"wrong closing tag", "<a>\n<b>\n</a>", true, 3, 1, "</a> closes <b>"},
        {"closing tag in another case", "<a><B></b></A>", true, 0, 0, ""},
        {"trailing text", "<a/>\njunk", true, 2, 1, "text after the root element"},
        {"two roots", "<a/><b/>", true, 1, 5, "a second root element <b> after <a>"},
        {"closing tag after the root", "<a/></a>", true, 1, 5, "a closing tag after the root element"},
        {"text after a child", "<a>t<b/>u</a>", true, 1, 9, "text after a child element"},
        {"no closing quote", "<a x=\"1><b/></a>", true, 1, 6, "the value of the attribute x has no closing quote"},
        {"value not in quotes", "<a x=1/>", true, 1, 6, "the value of the attribute x is not in quotes"},
        {"attribute without value", "<a x/>", true, 1, 5, "the attribute x has no value"},
        {"stray character in a tag", "<a \"x\"/>", true, 1, 4, "'\"' inside the tag <a>"},
        {"empty name", "<a>< b/></a>", true, 1, 4, "a '<' that starts no element"},
        {"CDATA", "<a><![CDATA[x]]></a>", true, 1, 4, "a CDATA section"},
        {"comment without end", "<a><!-- x</a>", true, 1, 4, "a comment without its end"},
        {"bad character reference", "<a>\n  &#xD800;</a>", true, 2, 3, "\"&#xD800;\" names no character"},
        {"reference without ';'", "<a v=\"&#53\"/>", true, 1, 7, "\"&#53\" names no character"},
        {"no element", "  \n", false, 2, 1, "the text holds no element"},
        {"only a comment", "<!-- c -->", false, 1, 11, "the text holds no element"},
        {"text first", "x<a/>", false, 1, 1, "the text does not start with an element"},
        {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), false, 1, 1, "UTF-16"},
        {"closing tag first", "</a>", false, 1, 1, "a closing tag before any element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlParseReport report;
        std::unique_ptr<XmlNode> root(XmlNode::parse(c.doc.data(), static_cast<int>(c.doc.size()), &report));
        EXPECT_EQ(root != nullptr, c.parses);
        EXPECT_EQ(report.whole, c.line == 0) << report.problem;
        if (c.line == 0)
            continue;
        EXPECT_EQ(report.line, c.line) << report.problem;
        EXPECT_EQ(report.column, c.column) << report.problem;
        EXPECT_NE(report.problem.find(c.problem), std::string::npos) << report.problem;
    }
    // The offset counts bytes: a text cut short is reported at its end.
    XmlParseReport report;
    const std::string cut = "<a>\xC3\xA9";
    // The temporary pointer frees the tree at once, because only the report matters here.
    std::unique_ptr<XmlNode>(XmlNode::parse(cut.data(), static_cast<int>(cut.size()), &report));
    // Three bytes of tag and two of é give offset 5, counted from 0. The column counts characters
    // from 1: three for the tag, one for é, and the end is the fifth. A column that counted bytes
    // would be 6.
    EXPECT_EQ(report.offset, 5);
    EXPECT_EQ(report.column, 5); // the two bytes of é are one character

    // What the engine wrote comes back as written.
    std::unique_ptr<XmlNode> back(XmlNode::parse(saved.data(), static_cast<int>(saved.size())));
    ASSERT_TRUE(back && back->element("N4Part"));
    EXPECT_STREQ(back->element("N4Part")->attributeValue("Name"), "a=b <\"c\"> & 'd'");
    EXPECT_STREQ(back->element("N4Part")->element("Text")->value, "x\r\n  y & z");
}

TEST(XmlNode, DecodesCharacterReferencesToUtf8)
{
    // The tab and line feed written as references survive at the start of a text, although the
    // same characters written literally are skipped there, so the skipping has to come before the
    // decoding. The refused numbers include zero, a control character, a surrogate, a noncharacter
    // and values above 0x10FFFF, the last code point of Unicode.
    const struct {
        const char* text;
        const char* value;
        bool whole;
    } cases[] = {
        {"&#53;", "5", true},
        {"&#x35;&#X36;", "56", true},
        {"0&#46;&#x35;", "0.5", true},
        {"&#233;", "\xC3\xA9", true},
        {"&#x20AC;", "\xE2\x82\xAC", true},
        {"&#x1F600;", "\xF0\x9F\x98\x80", true},
        {"&#9;&#xA;", "\t\n", true},
        // Not characters: kept as they stand, and the document is not read whole.
        {"&#;", "&#;", false},
        {"&#x;", "&#x;", false},
        {"&#xZZ;", "&#xZZ;", false},
        {"&#0;", "&#0;", false},
        {"&#1;", "&#1;", false},
        {"&#xD800;", "&#xD800;", false},
        {"&#xFFFE;", "&#xFFFE;", false},
        {"&#x110000;", "&#x110000;", false},
        {"&#99999999999;", "&#99999999999;", false},
        {"&#53", "&#53", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each reference is tried as element text and as an attribute value, as both must decode
        // alike. In the second form the root has no value of its own, so the check falls back to
        // the attribute.
        for (const std::string& doc : {std::string("<a>") + c.text + "</a>", std::string("<a v=\"") + c.text + "\"/>"}) {
            XmlParseReport report;
            std::unique_ptr<XmlNode> root(XmlNode::parse(doc.data(), static_cast<int>(doc.size()), &report));
            ASSERT_TRUE(root);
            EXPECT_STREQ(root->value ? root->value : root->attributeValue("v"), c.value);
            EXPECT_EQ(report.whole, c.whole) << report.problem;
        }
    }
}

TEST(XmlNumber, ParsesDecimalCommaExponentsAndLeavesGarbageAlone)
{
    // A comma works as the decimal separator, and leading white space and a plus sign are
    // accepted. An exponent mark without digits is ignored, so "3e" gives 3, and a point without
    // digits after it is allowed.
    struct Case { const char* text; float expected; } cases[] = {
        {"0,5", 0.5f}, {"0.5", 0.5f}, {"-.25", -0.25f}, {"1.5e3", 1500.0f}, {" \t+2", 2.0f},
        {"1E-2", 0.01f}, {"3e", 3.0f}, {"7.", 7.0f}, {"2,5e1", 25.0f},
    };
    for (const Case& c : cases) {
        float out = -99.0f;
        EXPECT_TRUE(parseXmlNumber(c.text, &out)) << c.text;
        EXPECT_FLOAT_EQ(out, c.expected) << c.text;
    }
    for (const char* bad : {"abc", "", "-", ".", "e5", "+e"}) {
        // A failed parse must leave the output untouched, so a caller can put its default there
        // beforehand. The 42 shows whether anything was written.
        float out = 42.0f;
        EXPECT_FALSE(parseXmlNumber(bad, &out)) << bad;
        EXPECT_EQ(out, 42.0f) << bad;
    }
    float out = 1.0f;
    EXPECT_FALSE(parseXmlNumber(nullptr, &out));
}

TEST(XmlNumber, FormatCutsTrailingZerosToThreeCharacters)
{
    // The number is written with eight decimals, then zeros are cut from the end while more than
    // three characters remain. So 12.00000000 shrinks to "12." with its point left bare, while
    // 1.00000000 stops at "1.0". The parser accepts both forms.
    struct Case { double v; const char* text; } cases[] = {
        {0.5, "0.5"}, {1.0, "1.0"}, {0.125, "0.125"}, {-0.25, "-0.25"}, {0.0, "0.0"}, {12.0, "12."},
        {0.123456789, "0.12345679"},
    };
    for (const Case& c : cases) {
        char buf[64];
        EXPECT_EQ(formatXmlNumber(buf, sizeof buf, c.v), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buf, c.text);
        float back = -1.0f;
        EXPECT_TRUE(parseXmlNumber(buf, &back));
        EXPECT_FLOAT_EQ(back, static_cast<float>(c.v));
    }
}

TEST(XmlNumbers, EveryFloatReadsBackAsWritten)
{
    // From 0.125 up the text is formatXmlNumber's; below, eight decimals cannot tell
    // every float from its neighbours, and the text takes the decimals it needs.
    const struct {
        // The float just above 0.05 shows the need for more decimals: cut to eight it would read
        // 0.05, which parses to its lower neighbour. The ninth decimal keeps them apart, and 1e-30
        // would vanish entirely.
        float v;
        const char* text;
    } cases[] = {
        {0.5f, "0.5"}, {0.125f, "0.125"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {-0.25f, "-0.25"},
        {std::nextafter(0.05f, 1.0f), "0.050000004"}, {1e-30f, "1e-30"},
    };
    char buf[64];
    for (const auto& c : cases) {
        EXPECT_EQ(formatXmlFloat(buf, sizeof buf, c.v), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buf, c.text);
    }
    // A fixed seed gives the same random sequence in each run, so a failure can be repeated.
    std::mt19937 random(7);
    int longer = 0;
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds cover the range from -1 to 1, and even rounds shrink it to a hundredth, where
        // eight decimals often fall short. Without the small values the final count would have
        // little to find.
        const float v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random) * (i % 2 ? 1.0f : 0.01f);
        char eight[64];
        formatXmlNumber(eight, sizeof eight, v);
        formatXmlFloat(buf, sizeof buf, v);
        double back = 0.0;
        ASSERT_TRUE(parseXmlNumberText(buf, &back)) << buf;
        // Compared exactly, not within a tolerance, because the text must lead back to the very
        // same float.
        ASSERT_EQ(static_cast<float>(back), v) << buf;
        // From 0.125 up to 0.25 neighbouring floats lie about 0.000000015 apart, more than one
        // step of the eighth decimal. Just below 0.125 the gap is half that, and two floats can
        // share the same eight decimals.
        if (std::fabs(v) >= 0.125f)
            ASSERT_STREQ(buf, eight);
        longer += std::strcmp(buf, eight) != 0;
    }
    EXPECT_GT(longer, 0); // the eight decimals alone lose some of them
}

TEST(TextBuffer, GrowsByHalfAgainAndTerminates)
{
    TextBuffer b(1024);
    std::string thousand(1000, 'a');
    ASSERT_TRUE(b.append(thousand.data(), 1000));
    EXPECT_EQ(b.capacity(), 1024);
    // The 1100 bytes needed exceed 1024, so the capacity becomes one and a half times the need: (3
    // * 1000 + 3 * 100) / 2 = 1650. The earlier append fitted and left the capacity alone.
    ASSERT_TRUE(b.append(thousand.data(), 100));
    EXPECT_EQ(b.capacity(), 1650);
    EXPECT_EQ(b.length(), 1100);

    TextBuffer s;
    // Without a length the terminator is copied too, so room is made for four bytes, yet the
    // length counts only three. The next append then starts on that zero and overwrites it.
    ASSERT_TRUE(s.append("abc"));
    EXPECT_EQ(s.length(), 3);
    EXPECT_EQ(s.capacity(), 6); // (3 * 0 + 3 * 4) / 2
    EXPECT_STREQ(s.data(), "abc");
    ASSERT_TRUE(s.append("de", 2));
    ASSERT_TRUE(s.terminate());
    EXPECT_EQ(s.length(), 5);
    EXPECT_STREQ(s.data(), "abcde");

    TextBuffer full;
    ASSERT_TRUE(full.append("xy", 2)); // capacity 3, length 2
    ASSERT_TRUE(full.append("z", 1));  // length 3 = capacity
    // The buffer is exactly full, so the terminator needs one more byte and forces it to grow. The
    // length stays 3, as the zero is not part of the text.
    ASSERT_TRUE(full.terminate());
    EXPECT_EQ(full.capacity(), 6);     // (3 * 3 + 3) / 2
    EXPECT_EQ(full.length(), 3);
    EXPECT_STREQ(full.data(), "xyz");

    TextBuffer empty;
    // Terminating a buffer that never held anything succeeds without allocating, so data may be
    // null even after a successful call.
    EXPECT_TRUE(empty.terminate());
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(TextBuffer, ResizeKeepsTheOldBytes)
{
    TextBuffer b;
    ASSERT_TRUE(b.append("hello", 5));
    // resize allocates exactly what is asked, without the extra half that append adds, and the new
    // bytes read as zero. Shrinking afterwards changes the length only and keeps the capacity of
    // 20.
    ASSERT_TRUE(b.resize(20));
    EXPECT_EQ(b.capacity(), 20);
    EXPECT_EQ(b.length(), 20);
    EXPECT_EQ(std::string(b.data(), 5), "hello");
    EXPECT_EQ(b.data()[10], 0);
    ASSERT_TRUE(b.resize(2));
    EXPECT_EQ(b.capacity(), 20);
    EXPECT_EQ(b.length(), 2);
}

TEST(TextField, CopiesAlwaysEndWithAZero)
{
    // A length of 0 means the bytes are a C string to be measured, not that there is nothing to
    // copy. The stored count includes the terminator, so "abc" gives 4, while three bytes that
    // already end in a zero stay 3.
    struct Case { const char* bytes; int length; const char* text; int stored; } cases[] = {
        {"abc", 0, "abc", 4},     // a C string
        {"abcdef", 3, "abc", 4},  // bytes without a terminator get one
        {"ab\0", 3, "ab", 3},     // the caller's terminator is kept, not doubled
        {"", 0, "", 1},
    };
    for (const Case& c : cases) {
        int stored = -1;
        Text t(copyTextField(c.bytes, c.length, &stored));
        ASSERT_TRUE(t);
        EXPECT_STREQ(t.get(), c.text);
        EXPECT_EQ(stored, c.stored);
    }
    // A null source or a negative length gives no copy, unlike the empty string above, which still
    // gets a block of one byte.
    EXPECT_EQ(copyTextField(nullptr, 3), nullptr);
    EXPECT_EQ(copyTextField("x", -1), nullptr);
}

} // namespace
