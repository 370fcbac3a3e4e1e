#include "engine/core/XmlNode.h"

#include "platform/classic_numbers.h"

#include "engine/core/TextBuffer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Zel {
namespace N4 {

namespace {

char* duplicate(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

bool isSpaceOrBreak(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool stopsToken(char c, XmlNode::TokenMode mode)
{
    if (c == '<')
        return true;
    switch (mode) {
    case XmlNode::kNames:
        return isSpaceOrBreak(c) || c == '/' || c == '"' || c == '\'' || c == '=' || c == '>';
    case XmlNode::kAttributeValue:
        return c == '"' || c == '\'' || c == '=' || c == '>';
    case XmlNode::kText:
        break;
    }
    return false;
}

// Appends every node of a sibling chain after *tail (or as the first child).
void appendChild(XmlNode* parent, XmlNode*& tail, XmlNode* child)
{
    if (tail)
        tail->nextSibling = child;
    else
        parent->firstChild = child;
    tail = child;
}

XmlNode* lastChildOf(XmlNode* parent)
{
    XmlNode* c = parent->firstChild;
    while (c && c->nextSibling)
        c = c->nextSibling;
    return c;
}

bool isByteOrderMark(const char* p, const char* end)
{
    return end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
           static_cast<unsigned char>(p[2]) == 0xBF;
}

// A name as a message shows it: at most 40 bytes.
std::string shownName(const char* name)
{
    std::string s = name ? name : "";
    if (s.size() > 40)
        s = s.substr(0, 40) + "...";
    return s;
}

class Parser {
public:
    Parser(const char* begin, const char* end, XmlParseReport* report)
        : begin_(begin), p_(begin), end_(end), report_(report)
    {
    }

    XmlNode* document()
    {
        // Text editors may begin a UTF-8 file with a byte-order mark.
        if (isByteOrderMark(p_, end_))
            p_ += 3;
        while (p_ < end_ && isSpaceOrBreak(*p_))
            ++p_;
        if (p_ >= end_ || *p_ != '<') {
            if (wanted())
                problem(p_, p_ >= end_ ? "the text holds no element"
                        : isUtf16()    ? "the text is UTF-16; the reader takes UTF-8"
                                       : "the text does not start with an element");
            return nullptr;
        }
        while (p_ < end_) {
            if (!findOpen("text before the root element"))
                break;
            if (skipMarkup())
                continue;
            if (p_ + 1 < end_ && p_[1] == '/') {
                if (wanted())
                    problem(p_, "a closing tag before any element");
                return nullptr; // a closing tag at the top level
            }
            ++p_;
            XmlNode* root = element(0);
            if (failed_) {
                delete root;
                return nullptr;
            }
            afterRoot(root);
            return root;
        }
        if (wanted())
            problem(end_, "the text holds no element");
        return nullptr;
    }

private:
    bool wanted() const { return report_ && report_->whole; }

    // The first place the text is not read whole is the one reported.
    void problem(const char* at, const std::string& what)
    {
        if (!wanted())
            return;
        report_->whole = false;
        report_->offset = static_cast<int>(at - begin_);
        report_->problem = what;
        int line = 1;
        const char* lineStart = isByteOrderMark(begin_, end_) ? begin_ + 3 : begin_;
        for (const char* q = begin_; q < at; ++q)
            if (*q == '\n') {
                ++line;
                lineStart = q + 1;
            }
        int column = 1;
        for (const char* q = lineStart; q < at; ++q)
            if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) // UTF-8 continuation bytes share a column
                ++column;
        report_->line = line;
        report_->column = column;
    }

    bool isUtf16() const
    {
        if (end_ - begin_ < 2)
            return false;
        const auto a = static_cast<unsigned char>(begin_[0]);
        const auto b = static_cast<unsigned char>(begin_[1]);
        return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || (a == '<' && b == 0) || (a == 0 && b == '<');
    }

    // Steps to the next '<'; text other than white space on the way is not read.
    bool findOpen(const char* skippedText)
    {
        while (p_ < end_ && *p_ != '<') {
            if (!isSpaceOrBreak(*p_) && wanted())
                problem(p_, skippedText);
            ++p_;
        }
        return p_ < end_;
    }

    bool startsWith(const char* text) const
    {
        const std::size_t n = std::strlen(text);
        return static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, text, n) == 0;
    }

    // "<!" and "<?" constructs: a comment runs to "-->", the others to the next '>'.
    bool skipMarkup()
    {
        if (!(p_ + 1 < end_ && (p_[1] == '!' || p_[1] == '?')))
            return false;
        const char* at = p_;
        if (startsWith("<!--")) {
            const char* close = std::search(p_ + 4, end_, "-->", "-->" + 3);
            if (close != end_) {
                p_ = close + 3;
                return true;
            }
            if (wanted())
                problem(at, "a comment without its end \"-->\"");
        } else if (startsWith("<![CDATA[")) {
            if (wanted())
                problem(at, "a CDATA section (the reader does not take them; write the text with entities)");
        } else if (startsWith("<!DOCTYPE")) {
            // A document type may hold declarations of its own in brackets.
            const char* q = p_;
            while (q < end_ && *q != '>' && *q != '[')
                ++q;
            if (q < end_ && *q == '[') {
                const char* close = std::find(q, end_, ']');
                p_ = close < end_ ? close : end_;
            }
        }
        skipPastClose();
        if (p_ >= end_ && (p_ == begin_ || p_[-1] != '>') && wanted())
            problem(end_, "the document ends inside a declaration or comment");
        return true;
    }

    void skipPastClose()
    {
        while (p_ < end_ && *p_ != '>')
            ++p_;
        if (p_ < end_)
            ++p_;
    }

    char* token(XmlNode::TokenMode mode)
    {
        int consumed = 0;
        int bad = -1;
        char* t = XmlNode::scanToken(p_, end_, mode, &consumed, &bad);
        noteBadReference(p_, bad);
        p_ += consumed;
        return t;
    }

    void noteBadReference(const char* raw, int bad)
    {
        if (bad < 0 || !wanted())
            return;
        const char* at = raw + bad;
        if (*at == 0) {
            problem(at, "a NUL byte inside the text");
            return;
        }
        const char* stop = at + 1; // past '&': '#', then letters and digits
        while (stop < end_ && stop - at < 16 && (*stop == '#' || std::isalnum(static_cast<unsigned char>(*stop))))
            ++stop;
        if (stop < end_ && *stop == ';')
            ++stop;
        const std::string reference(at, stop);
        if (reference.size() > 1 && reference[1] == '#')
            problem(at, "\"" + reference + "\" names no character");
        else
            problem(at, "\"" + reference + "\" is no XML entity (XML has &amp; &lt; &gt; &quot; &apos;; write '&' as &amp;)");
    }

    int tokenLength(XmlNode::TokenMode mode) const
    {
        const char* q = p_;
        while (q < end_ && !stopsToken(*q, mode))
            ++q;
        return static_cast<int>(q - p_);
    }

    // An attribute's value, p_ at the first character after '=' (and white space).
    char* attributeValue(const char* name)
    {
        if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
            // Up to the matching quote: the other quote character, '=' and '>' are part
            // of the value; '<' never is.
            const char quote = *p_;
            const char* close = p_ + 1;
            while (close < end_ && *close != quote && *close != '<')
                ++close;
            if (close < end_ && *close == quote) {
                int bad = -1;
                char* value = XmlNode::decodeText(p_ + 1, static_cast<int>(close - p_ - 1), &bad);
                noteBadReference(p_ + 1, bad);
                p_ = close + 1;
                return value;
            }
            if (wanted())
                problem(p_, "the value of the attribute " + shownName(name) + " has no closing quote");
            ++p_;
            return token(XmlNode::kAttributeValue);
        }
        if (wanted())
            problem(p_, "the value of the attribute " + shownName(name) + " is not in quotes");
        return token(XmlNode::kNames);
    }

    // p_ is just past '<'.
    XmlNode* element(int depth)
    {
        const char* open = p_ - 1;
        XmlNode* node = new XmlNode;
        node->name = token(XmlNode::kNames);
        if (node->name && !node->name[0] && wanted())
            problem(open, "a '<' that starts no element");
        XmlNode* tail = nullptr;

        // Attributes, up to '>'.
        while (p_ < end_ && *p_ != '>') {
            if (isSpaceOrBreak(*p_)) {
                ++p_;
                continue;
            }
            if (*p_ == '/' || tokenLength(XmlNode::kNames) == 0) {
                if (!(*p_ == '/' && p_ + 1 < end_ && p_[1] == '>') && wanted())
                    problem(p_, std::string("'") + *p_ + "' inside the tag <" + shownName(node->name) + ">");
                ++p_;
                continue;
            }
            const char* attributeAt = p_;
            XmlNode* attr = new XmlNode;
            attr->isAttribute = 1;
            attr->name = token(XmlNode::kNames);
            // Names are looked up without regard to case, so a second one of either case
            // would hide or replace the first.
            if (wanted() && node->attribute(attr->name))
                problem(attributeAt, "the attribute " + shownName(attr->name) + " appears twice in the tag <" +
                                         shownName(node->name) + ">");
            const char* q = p_;
            while (q < end_ && isSpaceOrBreak(*q))
                ++q;
            if (q < end_ && *q == '=') {
                p_ = q + 1;
                while (p_ < end_ && isSpaceOrBreak(*p_))
                    ++p_;
                attr->value = attributeValue(attr->name);
            } else {
                if (wanted())
                    problem(p_, "the attribute " + shownName(attr->name) + " has no value");
                attr->value = token(XmlNode::kAttributeValue);
            }
            appendChild(node, tail, attr);
        }
        if (p_ >= end_) {
            if (wanted())
                problem(end_, "the document ends inside the tag <" + shownName(node->name) + ">");
            return node; // unclosed: the element ends with the data
        }

        const bool empty = p_[-1] == '/';
        ++p_; // '>'
        if (empty)
            return node;

        while (p_ < end_ && (*p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
        if (p_ < end_ && *p_ != '<')
            node->value = token(XmlNode::kText);
        if (p_ < end_ && *p_ == '<')
            children(node, tail, depth + 1);
        else if (wanted())
            problem(end_, "the document ends before </" + shownName(node->name) + ">");
        return node;
    }

    // Child elements up to the closing tag of their parent.
    void children(XmlNode* parent, XmlNode*& tail, int depth)
    {
        if (depth > XmlNode::kMaxDepth) {
            if (wanted())
                problem(p_, "elements nested deeper than " + std::to_string(XmlNode::kMaxDepth));
            failed_ = true;
            return;
        }
        while (!failed_) {
            if (!findOpen("text after a child element or comment (only the text before them is read)")) {
                if (wanted())
                    problem(end_, "the document ends before </" + shownName(parent->name) + ">");
                return;
            }
            if (skipMarkup())
                continue;
            if (p_ + 1 < end_ && p_[1] == '/') {
                closingTag(parent);
                return;
            }
            ++p_;
            appendChild(parent, tail, element(depth));
        }
    }

    // p_ at "</". The reader goes on after it whatever it names; a name that is not the
    // open element's (names are matched without regard to case) is reported.
    void closingTag(const XmlNode* open)
    {
        const char* at = p_;
        p_ += 2;
        char* name = token(XmlNode::kNames);
        if (wanted() && (!name || !open->name || strcasecmp(name, open->name) != 0))
            problem(at, "</" + shownName(name) + "> closes <" + shownName(open->name) + ">");
        std::free(name);
        while (p_ < end_ && isSpaceOrBreak(*p_))
            ++p_;
        if (p_ < end_ && *p_ != '>' && wanted())
            problem(p_, "text inside the closing tag of <" + shownName(open->name) + ">");
        skipPastClose();
        if (p_ >= end_ && p_[-1] != '>' && wanted())
            problem(end_, "the document ends inside the closing tag of <" + shownName(open->name) + ">");
    }

    // Only white space, comments and declarations may follow the root element.
    void afterRoot(const XmlNode* root)
    {
        while (wanted() && findOpen("text after the root element")) {
            if (skipMarkup())
                continue;
            if (p_ + 1 < end_ && p_[1] == '/') {
                problem(p_, "a closing tag after the root element <" + shownName(root->name) + "> has ended");
                return;
            }
            const char* at = p_;
            ++p_;
            char* name = token(XmlNode::kNames);
            problem(at, "a second root element <" + shownName(name) + "> after <" + shownName(root->name) + ">");
            std::free(name);
            return;
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    XmlParseReport* report_;
    bool failed_ = false;
};

void writeTabs(TextBuffer& out, int depth)
{
    static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    while (depth > 0) {
        const int n = depth < 16 ? depth : 16;
        out.append(tabs, n);
        depth -= n;
    }
}

// Where white space is written as a character reference: in an attribute value every
// tab and line break (readers elsewhere turn them into spaces); in an element's text the
// white space it starts or ends with (the reader steps over the layout before a text, and
// other readers trim it), so that such a text reads back as it was.
enum class Escape { kAttribute, kText };

void writeEscaped(TextBuffer& out, const char* text, Escape mode)
{
    const char* run = text;
    const char* lead = text;
    while (isSpaceOrBreak(*lead))
        ++lead;
    const char* trail = lead + std::strlen(lead);
    while (trail > lead && isSpaceOrBreak(trail[-1]))
        --trail;
    for (const char* s = text; *s; ++s) {
        const char* entity = nullptr;
        switch (*s) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default:
            if (!isSpaceOrBreak(*s) || (mode == Escape::kText && s >= lead && s < trail) ||
                (mode == Escape::kAttribute && *s == ' '))
                continue;
            entity = *s == '\t' ? "&#9;" : *s == '\n' ? "&#10;" : *s == '\r' ? "&#13;" : "&#32;";
            break;
        }
        if (s > run)
            out.append(run, static_cast<int>(s - run));
        out.append(entity);
        run = s + 1;
    }
    if (*run)
        out.append(run);
}

bool isWrittenAsAttribute(const XmlNode* n)
{
    return n->isAttribute && n->value && !n->firstChild;
}

void writeNode(TextBuffer& out, const XmlNode* node, int depth)
{
    for (const XmlNode* n = node; n; n = n->nextSibling) {
        if (!n->name)
            continue;
        if (depth > 0 && isWrittenAsAttribute(n))
            continue; // its parent wrote it
        writeTabs(out, depth);
        out.append("<");
        out.append(n->name);
        bool elementChildren = false;
        for (const XmlNode* c = n->firstChild; c; c = c->nextSibling) {
            if (isWrittenAsAttribute(c)) {
                if (!c->name)
                    continue;
                out.append(" ");
                out.append(c->name);
                out.append("=\"");
                writeEscaped(out, c->value, Escape::kAttribute);
                out.append("\"");
            } else {
                elementChildren = true;
            }
        }
        if (n->value || elementChildren) {
            out.append(">");
            if (n->value && elementChildren) {
                out.append("\r\n");
                writeTabs(out, depth + 1);
            }
            if (n->value)
                writeEscaped(out, n->value, Escape::kText);
            if (elementChildren) {
                out.append("\r\n");
                writeNode(out, n->firstChild, depth + 1);
                writeTabs(out, depth);
            }
            out.append("</");
            out.append(n->name);
            out.append(">\r\n");
        } else {
            out.append("/>\r\n");
        }
    }
}

// Sign, integer part and fraction (after '.' or ','), then an optional exponent read by
// the same rules (one level of nesting is enough for any real number).
bool parseNumber(const char*& s, double& value, int level)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = (*s == '-');
        ++s;
    }
    bool digits = false;
    double v = 0.0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10.0 + (*s - '0');
        digits = true;
        ++s;
    }
    if (*s == '.' || *s == ',') {
        ++s;
        double scale = 0.1;
        while (*s >= '0' && *s <= '9') {
            v += (*s - '0') * scale;
            scale *= 0.1;
            digits = true;
            ++s;
        }
    }
    if (!digits)
        return false;
    if ((*s == 'e' || *s == 'E') && level < 2) {
        const char* q = s + 1;
        double exponent = 0.0;
        if (parseNumber(q, exponent, level + 1)) {
            v *= std::pow(10.0, exponent);
            s = q;
        }
    }
    value = negative ? -v : v;
    return true;
}

} // namespace

XmlNode* XmlNode::init(const char* n, const char* v, bool attribute)
{
    name = duplicate(n);
    value = duplicate(v);
    firstChild = nullptr;
    nextSibling = nullptr;
    isAttribute = attribute ? 1 : 0;
    return this;
}

XmlNode* XmlNode::add(int flags, const char* n, const char* v)
{
    if (!n)
        return nullptr;
    XmlNode* node = (new XmlNode)->init(n, v, (flags & kAttribute) != 0);
    if (flags & kAsLastChild) {
        if (XmlNode* last = lastChildOf(this))
            last->nextSibling = node;
        else
            firstChild = node;
    } else {
        node->nextSibling = nextSibling;
        nextSibling = node;
    }
    return node;
}

XmlNode* XmlNode::addFormatted(int flags, const char* n, const char* format, ...)
{
    if (!n)
        return nullptr;
    if (!format)
        return add(flags, n, nullptr);
    if (std::strlen(format) > 128)
        return add(flags, n, format);
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const plat::ClassicNumbers numbers;
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    XmlNode* node = nullptr;
    if (needed >= 0) {
        char* text = static_cast<char*>(std::malloc(static_cast<size_t>(needed) + 1));
        if (text) {
            std::vsnprintf(text, static_cast<size_t>(needed) + 1, format, args);
            node = add(flags, n, text);
            std::free(text);
        }
    }
    va_end(args);
    return node;
}

void XmlNode::destroy()
{
    std::free(name);
    name = nullptr;
    std::free(value);
    value = nullptr;
    delete firstChild; // recursion follows the nesting depth only
    firstChild = nullptr;
    XmlNode* s = nextSibling;
    nextSibling = nullptr;
    while (s) { // siblings are freed in a loop, however many there are
        XmlNode* next = s->nextSibling;
        s->nextSibling = nullptr;
        delete s;
        s = next;
    }
}

bool XmlNode::nameIs(const char* n) const
{
    return name && n && strcasecmp(name, n) == 0;
}

XmlNode* XmlNode::attribute(const char* n) const
{
    for (XmlNode* c = firstChild; c; c = c->nextSibling)
        if (c->isAttribute && c->nameIs(n))
            return c;
    return nullptr;
}

const char* XmlNode::attributeValue(const char* n) const
{
    const XmlNode* a = attribute(n);
    return a ? a->value : nullptr;
}

XmlNode* XmlNode::element(const char* n) const
{
    for (XmlNode* c = firstChild; c; c = c->nextSibling)
        if (!c->isAttribute && (!n || c->nameIs(n)))
            return c;
    return nullptr;
}

XmlNode* XmlNode::nextElement(const char* n) const
{
    for (XmlNode* c = nextSibling; c; c = c->nextSibling)
        if (!c->isAttribute && (!n || c->nameIs(n)))
            return c;
    return nullptr;
}

namespace {

// The character a reference "&#...;" at p (n bytes of token from there) names, and its
// length up to and with the ';'; 0 when it names none that XML allows.
std::uint32_t characterReference(const char* p, std::size_t n, std::size_t& length)
{
    std::size_t i = 2; // "&#"
    const bool hex = i < n && (p[i] == 'x' || p[i] == 'X');
    if (hex)
        ++i;
    std::uint32_t code = 0;
    std::size_t digits = 0;
    for (; i < n && p[i] != ';'; ++i, ++digits) {
        const char c = p[i];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return 0;
        code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
        if (code > 0x10FFFF)
            return 0;
    }
    if (i >= n || digits == 0)
        return 0; // no ';', or no digit
    length = i + 1;
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    return allowed ? code : 0;
}

std::size_t putUtf8(char* out, std::uint32_t code)
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

} // namespace

char* XmlNode::decodeText(const char* p, int count, int* badReference)
{
    if (badReference)
        *badReference = -1;
    const std::size_t raw = count > 0 ? static_cast<std::size_t>(count) : 0;
    char* out = static_cast<char*>(std::malloc(raw + 1));
    if (!out)
        return nullptr;
    std::size_t n = 0;
    for (std::size_t i = 0; i < raw;) {
        const char c = p[i];
        if (c == '&' && i + 1 < raw) {
            const char a = p[i + 1];
            if (a == '#') {
                // A reference is at least as long as the UTF-8 bytes it stands for.
                std::size_t length = 0;
                const std::uint32_t code = characterReference(p + i, raw - i, length);
                if (code) {
                    n += putUtf8(out + n, code);
                    i += length;
                    continue;
                }
                if (badReference && *badReference < 0)
                    *badReference = static_cast<int>(i);
            }
            // The five entities XML defines, each whole; any other name is no character.
            static const struct {
                const char* text;
                char decoded;
            } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool known = false;
            for (const auto& entity : kEntities) {
                const std::size_t length = std::strlen(entity.text);
                if (raw - i >= length && std::memcmp(p + i, entity.text, length) == 0) {
                    out[n++] = entity.decoded;
                    i += length;
                    known = true;
                    break;
                }
            }
            if (known)
                continue;
            if (a != '#' && badReference && *badReference < 0)
                *badReference = static_cast<int>(i);
        } else if ((c == '&' || c == 0) && badReference && *badReference < 0) {
            // A lone '&' at the end, or a NUL byte: neither is text XML allows.
            *badReference = static_cast<int>(i);
        }
        out[n++] = c;
        ++i;
    }
    out[n] = 0;
    return out;
}

char* XmlNode::scanToken(const char* p, const char* end, TokenMode mode, int* consumed, int* badReference)
{
    const char* q = p;
    while (q < end && !stopsToken(*q, mode))
        ++q;
    const int raw = static_cast<int>(q - p);
    if (consumed)
        *consumed = raw;
    char* out = decodeText(p, raw, badReference);
    if (out && mode == kNames) {
        std::size_t n = std::strlen(out);
        while (n > 0 && isSpaceOrBreak(out[n - 1]))
            --n;
        out[n] = 0;
    }
    return out;
}

XmlNode* XmlNode::parse(const char* bytes, int length, XmlParseReport* report)
{
    if (report)
        *report = XmlParseReport();
    // Only the bytes the caller owns are read: a length of 0 or less is no document
    // (an empty file or data block is not guaranteed to be followed by a zero byte).
    if (!bytes || length <= 0) {
        if (report) {
            report->whole = false;
            report->line = 1;
            report->column = 1;
            report->problem = "the text holds no element";
        }
        return nullptr;
    }
    return Parser(bytes, bytes + length, report).document();
}

char* XmlNode::write(const XmlNode* root, int* outLength, const char* encoding)
{
    if (outLength)
        *outLength = 0;
    TextBuffer out(1024);
    out.append("<?xml version=\"1.0\"");
    if (encoding) {
        out.append(" encoding=\"");
        out.append(encoding);
        out.append("\"");
    }
    out.append("?>\r\n");
    writeNode(out, root, 0);
    if (!out.terminate() || !out.data())
        return nullptr;
    if (outLength)
        *outLength = out.length();
    return out.release();
}

bool parseXmlNumber(const char* text, float* out)
{
    if (!text || !out)
        return false;
    double value = 0.0;
    const char* s = text;
    if (!parseNumber(s, value, 0))
        return false;
    *out = static_cast<float>(value);
    return true;
}

bool parseXmlNumberText(const char* text, double* out)
{
    if (!text || !out)
        return false;
    const char* s = text;
    while (*s && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    double value = 0.0;
    if (!parseNumber(s, value, 0))
        return false;
    while (*s && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    if (*s)
        return false;
    *out = value;
    return true;
}

bool parseXmlInt(const char* text, int* out)
{
    if (!text || !out)
        return false;
    const char* s = text;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    if (*s < '0' || *s > '9')
        return false;
    // Accumulated as a negative number, whose range reaches INT_MIN.
    long long value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        if (value > -(1LL << 40))
            value = value * 10 - (*s - '0');
    }
    if (!negative)
        value = -value;
    *out = static_cast<int>(std::min<long long>(std::max<long long>(value, INT_MIN), INT_MAX));
    return true;
}

int formatXmlNumber(char* buffer, int size, double value)
{
    if (!buffer || size <= 0)
        return 0;
    const plat::ClassicNumbers numbers;
    int n = std::snprintf(buffer, static_cast<size_t>(size), "%.8f", value);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    if (n >= size)
        n = size - 1;
    while (n > 3 && buffer[n - 1] == '0')
        buffer[--n] = 0;
    return n;
}

int formatXmlFloat(char* buffer, int size, float value)
{
    if (!buffer || size <= 0)
        return 0;
    double back = 0.0;
    auto readsBack = [&back, value](const char* text) {
        return parseXmlNumberText(text, &back) && static_cast<float>(back) == value;
    };
    const plat::ClassicNumbers numbers;
    if (std::isfinite(value) && std::fabs(value) >= 1e9f) {
        // Large values with the fewest significant digits that read back ("3e+38"), not
        // with every digit of the float's integer.
        for (int digits = 1; digits <= 9; ++digits) {
            char text[64];
            const int m = std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
            if (m > 0 && m < size && (readsBack(text) || digits == 9)) {
                std::memcpy(buffer, text, static_cast<std::size_t>(m) + 1);
                return m;
            }
        }
    }
    const int n = formatXmlNumber(buffer, size, value);
    if (!std::isfinite(value) || readsBack(buffer))
        return n;
    // Below 0.125 eight decimals cannot tell every float from its neighbours: as many
    // more as the value needs, and the exponent form for the few too small for twenty.
    for (int decimals = 9; decimals <= 20; ++decimals) {
        char text[64];
        int m = std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        while (m > 3 && text[m - 1] == '0')
            text[--m] = 0;
        if (m < size && readsBack(text)) {
            std::memcpy(buffer, text, static_cast<std::size_t>(m) + 1);
            return m;
        }
    }
    const int m = std::snprintf(buffer, static_cast<std::size_t>(size), "%.9g", static_cast<double>(value));
    return m < 0 ? 0 : std::min(m, size - 1);
}

} // namespace N4
} // namespace Zel
