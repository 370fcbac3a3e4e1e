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

class Parser {
public:
    Parser(const char* p, const char* end) : p_(p), end_(end) {}

    XmlNode* document()
    {
        while (p_ < end_ && isSpaceOrBreak(*p_))
            ++p_;
        if (p_ >= end_ || *p_ != '<')
            return nullptr;
        while (p_ < end_) {
            if (!findOpen())
                return nullptr;
            if (skipMarkup())
                continue;
            if (p_ + 1 < end_ && p_[1] == '/')
                return nullptr; // a closing tag at the top level
            ++p_;
            XmlNode* root = element(0);
            if (failed_) {
                delete root;
                return nullptr;
            }
            return root;
        }
        return nullptr;
    }

private:
    bool findOpen()
    {
        while (p_ < end_ && *p_ != '<')
            ++p_;
        return p_ < end_;
    }

    // "<!" and "<?" constructs run to the next '>'.
    bool skipMarkup()
    {
        if (p_ + 1 < end_ && (p_[1] == '!' || p_[1] == '?')) {
            skipPastClose();
            return true;
        }
        return false;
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
        char* t = XmlNode::scanToken(p_, end_, mode, &consumed);
        p_ += consumed;
        return t;
    }

    int tokenLength(XmlNode::TokenMode mode) const
    {
        const char* q = p_;
        while (q < end_ && !stopsToken(*q, mode))
            ++q;
        return static_cast<int>(q - p_);
    }

    // p_ is just past '<'.
    XmlNode* element(int depth)
    {
        XmlNode* node = new XmlNode;
        node->name = token(XmlNode::kNames);
        XmlNode* tail = nullptr;

        // Attributes, up to '>'.
        while (p_ < end_ && *p_ != '>') {
            if (tokenLength(XmlNode::kNames) == 0 || *p_ == '/') {
                ++p_;
                continue;
            }
            XmlNode* attr = new XmlNode;
            attr->isAttribute = 1;
            attr->name = token(XmlNode::kNames);
            if (p_ < end_ && *p_ == '=') {
                p_ += 2; // '=' and the opening quote
                if (p_ > end_)
                    p_ = end_;
            }
            attr->value = token(XmlNode::kAttributeValue);
            appendChild(node, tail, attr);
        }
        if (p_ >= end_)
            return node; // unclosed: the element ends with the data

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
        return node;
    }

    // Child elements up to the closing tag of their parent.
    void children(XmlNode* parent, XmlNode*& tail, int depth)
    {
        if (depth > XmlNode::kMaxDepth) {
            failed_ = true;
            return;
        }
        while (!failed_ && findOpen()) {
            if (skipMarkup())
                continue;
            if (p_ + 1 < end_ && p_[1] == '/') {
                skipPastClose(); // the closing tag's name is not checked
                return;
            }
            ++p_;
            appendChild(parent, tail, element(depth));
        }
    }

    const char* p_;
    const char* end_;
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

void writeEscaped(TextBuffer& out, const char* text)
{
    const char* run = text;
    for (const char* s = text; *s; ++s) {
        const char* entity = nullptr;
        switch (*s) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: continue;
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
                writeEscaped(out, c->value);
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
                writeEscaped(out, n->value);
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

bool XmlNode::isTrue() const
{
    if (!value)
        return false;
    const char c = value[0];
    if (c == '1' || c == 'T' || c == 't')
        return true;
    return (c == 'O' || c == 'o') && (value[1] == 'N' || value[1] == 'n');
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

char* XmlNode::scanToken(const char* p, const char* end, TokenMode mode, int* consumed)
{
    const char* q = p;
    while (q < end && !stopsToken(*q, mode))
        ++q;
    const size_t raw = static_cast<size_t>(q - p);
    if (consumed)
        *consumed = static_cast<int>(raw);
    char* out = static_cast<char*>(std::malloc(raw + 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < raw;) {
        const char c = p[i];
        if (c == '&' && i + 1 < raw) {
            const char a = p[i + 1];
            const char b = (i + 2 < raw) ? p[i + 2] : 0;
            char decoded = 0;
            size_t length = 0;
            if (a == 'a' && b == 'p') { decoded = '\''; length = 6; }      // &apos;
            else if (a == 'a' && b == 'm') { decoded = '&'; length = 5; }  // &amp;
            else if (a == 'g') { decoded = '>'; length = 4; }              // &gt;
            else if (a == 'l') { decoded = '<'; length = 4; }              // &lt;
            else if (a == 'q') { decoded = '"'; length = 6; }              // &quot;
            if (decoded) {
                out[n++] = decoded;
                i += (i + length <= raw) ? length : raw - i;
                continue;
            }
        }
        out[n++] = c;
        ++i;
    }
    if (mode == kNames)
        while (n > 0 && isSpaceOrBreak(out[n - 1]))
            --n;
    out[n] = 0;
    return out;
}

XmlNode* XmlNode::parse(const char* bytes, int length)
{
    // Only the bytes the caller owns are read: a length of 0 or less is no document
    // (an empty file or data block is not guaranteed to be followed by a zero byte).
    if (!bytes || length <= 0)
        return nullptr;
    return Parser(bytes, bytes + length).document();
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

} // namespace N4
} // namespace Zel
