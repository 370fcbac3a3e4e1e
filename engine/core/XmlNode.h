#pragma once
// The engine's small XML DOM: a lenient parser that builds a tree of XmlNode records
// from a byte buffer, and a writer that turns a tree back into text with one tab per
// nesting level and CR LF line ends. Values stay text; callers convert them.
// Names are compared without regard to case by the look-up helpers.
#include <cstdint>
#include <string>

namespace Zel {
namespace N4 {

// Whether the parser read a text whole as one XML document, and where it stopped when it
// did not. The parser still builds what it could read; a caller that must not act on a
// part of a document (a patch file given by a user) refuses it by this report.
struct XmlParseReport {
    bool whole = true;   // one element, with only white space, comments and declarations around it
    int offset = 0;      // the first byte not read as XML (from 0); the length when the text ends too soon
    int line = 0;        // of that byte, from 1
    int column = 0;      // of that byte, in characters from 1
    std::string problem; // what is there ("the document ends before </N4Part>")
};

struct XmlNode {
    enum AddFlags : int {
        kAttribute = 1,   // the new node is an attribute
        kAsLastChild = 2, // append as node's last child; else insert as its next sibling
    };
    enum TokenMode : int { kNames = 0, kAttributeValue = 1, kText = 2 };
    // Deepest element nesting the parser accepts; deeper documents parse to null.
    static constexpr int kMaxDepth = 256;

    char* name = nullptr;          // owned
    char* value = nullptr;         // owned; attribute value or element text
    XmlNode* firstChild = nullptr; // owned; attributes first, then child elements
    XmlNode* nextSibling = nullptr; // owned
    std::uint8_t isAttribute = 0;

    XmlNode() = default;
    // Destroying a node destroys its subtree and every following sibling.
    ~XmlNode() { destroy(); }
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // Copies name and value (value may be null); no children, no sibling. Returns this.
    XmlNode* init(const char* name, const char* value, bool isAttribute);

    // Adds a node with a plain value (stored as it is, like "%s"; null: no value).
    // flags: kAttribute, kAsLastChild. A null name adds nothing and answers null.
    XmlNode* add(int flags, const char* name, const char* value);
    // Adds a node whose value is formatted with printf rules. Only for formats that are
    // part of the program: text that a user typed goes through add() above. A format
    // longer than 128 characters is taken as the value as it is.
    XmlNode* addFormatted(int flags, const char* name, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Frees name, value, children and following siblings (the record stays).
    void destroy();

    // Case-insensitive look-ups.
    bool nameIs(const char* n) const;
    XmlNode* attribute(const char* n) const;          // attribute child
    const char* attributeValue(const char* n) const;  // its value, or null
    XmlNode* element(const char* n) const;            // first element child; null n: any
    XmlNode* nextElement(const char* n) const;        // following sibling element; null n: any

    // Parses the first top-level element of the length bytes at bytes; nothing beyond
    // them is read (a zero-terminated text is passed with its strlen). A UTF-8 byte-order
    // mark before the document is skipped. Null for a length of 0 or less, for text that
    // does not start with an element (after white space) or starts with a closing tag,
    // and for nesting deeper than kMaxDepth. The caller deletes the root.
    // The parse is lenient: an unclosed element ends with the data, a closing tag's name
    // is not checked, text after an element's first child and anything after the root
    // are not read. report, when given, says whether the text was read whole and where
    // the first thing is that was not.
    static XmlNode* parse(const char* bytes, int length, XmlParseReport* report = nullptr);

    // The document as text: the declaration (with the encoding when given), then root
    // and its siblings. Zero-terminated; outLength does not count the zero. Owned by the
    // caller (std::free). Null when memory could not be had.
    static char* write(const XmlNode* root, int* outLength, const char* encoding);

    // Reads one token at p (not beyond end) in the given mode, decodes the entities and
    // answers an owned copy (freed with std::free); consumed gets the raw length.
    // The five entities (&amp; &lt; &gt; &quot; &apos;) and character references
    // ("&#53;", "&#x35;") become their bytes; any other '&' (another name, a reference
    // that names no character XML allows) stays as it is, and badReference (when given)
    // gets the offset in the raw token of the first of them or of a NUL byte (else -1).
    static char* scanToken(const char* p, const char* end, TokenMode mode, int* consumed,
                           int* badReference = nullptr);
    // The same decoding for the n raw bytes at p, whatever they hold.
    static char* decodeText(const char* p, int n, int* badReference = nullptr);
};

// Reads a number written by people or other programs: "0,5" and "0.5" both read 0.5,
// "1.5e3" reads 1500. Leaves out unchanged (and answers false) when there is no digit.
bool parseXmlNumber(const char* text, float* out);

// Reads a text that is one number and nothing else (blanks around it aside), by the
// rules of parseXmlNumber, in double precision: "2", " 0,6 ", "1e9" read; "2 dB", "1/8",
// "NaN" and a blank text do not (false, out unchanged). A number past the double range
// reads as infinite.
bool parseXmlNumberText(const char* text, double* out);

// Reads a whole number as "%d" does (leading blanks, an optional sign, digits), but
// never beyond the int range: values outside it become INT_MIN or INT_MAX. Leaves out
// unchanged (and answers false) when there is no digit.
bool parseXmlInt(const char* text, int* out);

// "%.8f" of value with trailing zeros cut, keeping at least the first three characters
// (0.5, 1.0, 0.125, -0.25). Answers the text length.
int formatXmlNumber(char* buffer, int size, double value);

// A float as formatXmlNumber writes it wherever that text reads back as the same float
// (every value from 0.125 up to 1e9, and most below); otherwise with the fewest further
// decimals that do ("0.0123456791"), or "%.9g" for a value too small for twenty. From 1e9
// up, with the fewest significant digits that read back ("3e+38"). Every finite float,
// the limits and the denormals among them, reads back exactly.
int formatXmlFloat(char* buffer, int size, float value);

} // namespace N4
} // namespace Zel
