/*
 * Parses XML-like text into a tree of CXmlNode elements that keep names, attributes and start
 * lines but not element text. CXmlParser::Parse bounds the text at its first NUL and runs an
 * xml_detail::Parser. That parser's Run loop reads through a Cursor and, at each '<', reads a
 * start tag, reads an end tag or skips markup. The parser owns the tree through m_root and tracks
 * open elements on m_open as plain pointers into it. The first Fail stops the loop; its message,
 * with line numbers, becomes the error, and the partly built tree is dropped.
 */
#include "logging/xml_reader.h"

#include <cstdarg>
#include <cstring>

const CXmlAttribute* CXmlNode::GetAttributeAt(int index) const {
    if (index < 0 || index >= GetAttributeCount()) return nullptr;
    return &m_attributes[static_cast<size_t>(index)];
}

const CXmlAttribute* CXmlNode::FindAttribute(const char* name) const {
    if (!name) return nullptr;
    // Attributes keep document order and duplicates are all stored, so the first one with the name
    // wins.
    for (const CXmlAttribute& a : m_attributes)
        if (a.name == name) return &a;
    return nullptr;
}

const char* CXmlNode::GetAttribute(const char* name) const {
    const CXmlAttribute* a = FindAttribute(name);
    // Null means the attribute is absent, so a present but empty value can be told apart from a
    // missing one.
    return a ? a->value.GetString() : nullptr;
}

const CXmlNode* CXmlNode::GetChildAt(int index) const {
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

std::vector<const CXmlNode*> CXmlNode::GetChildren(const char* name) const {
    std::vector<const CXmlNode*> found;
    if (!name) return found;
    for (const auto& child : m_children)
        if (child->m_name == name) found.push_back(child.get());
    return found;
}

const CXmlNode* CXmlNode::GetChild(const char* name) const {
    if (!name) return nullptr;
    for (const auto& child : m_children)
        if (child->m_name == name) return child.get();
    return nullptr;
}

namespace xml_detail {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The read position over the text; every step goes through Next() so the line stays right.
class Cursor {
public:
    Cursor(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    bool AtEnd() const { return m_p >= m_end; }
    char Peek() const { return AtEnd() ? '\0' : *m_p; }
    bool StartsWith(const char* s) const {
        size_t n = std::strlen(s);
        return static_cast<size_t>(m_end - m_p) >= n && std::memcmp(m_p, s, n) == 0;
    }
    char Next() {
        char c = *m_p++;
        if (c == '\n') ++m_line;
        return c;
    }
    void Skip(size_t n) {
        while (n-- > 0 && !AtEnd()) Next();
    }
    void SkipSpaces() {
        while (!AtEnd() && IsSpace(*m_p)) Next();
    }
    // Moves past the next occurrence of `terminator`; false (at the end) when there is none.
    bool SkipPast(const char* terminator) {
        while (!AtEnd()) {
            if (StartsWith(terminator)) {
                Skip(std::strlen(terminator));
                return true;
            }
            Next();
        }
        return false;
    }
    int Line() const { return m_line; }

private:
    const char* m_p;
    const char* m_end;
    // Lines count from 1 and rise on each '\n' passed through Next(); a lone '\r' does not start a
    // line.
    int m_line = 1;
};

// Decodes one entity at the cursor (which stands on '&'); an unknown one is kept as written.
void ReadEntity(Cursor& in, std::string& out) {
    // Only these five named entities are decoded; a numeric reference such as "&#65;" falls to the
    // last line, which copies the '&' and leaves the rest to be read as ordinary characters.
    static const struct {
        const char* text;
        char ch;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& e : kEntities) {
        if (in.StartsWith(e.text)) {
            in.Skip(std::strlen(e.text));
            out += e.ch;
            return;
        }
    }
    out += in.Next();
}

bool IsNameEnd(const Cursor& in) {
    char c = in.Peek();
    // A lone '/' stays in the name and only "/>" ends it, so "<a/>" gives the name "a" but "<a/b>"
    // gives "a/b".
    return IsSpace(c) || c == '=' || c == '>' || c == '<' || c == '"' || c == '\'' || in.StartsWith("/>");
}

CString ReadName(Cursor& in) {
    std::string name;
    while (!in.AtEnd() && !IsNameEnd(in)) name += in.Next();
    return CString(std::move(name));
}

}  // namespace

class Parser {
public:
    Parser(const char* begin, const char* end) : m_in(begin, end) {}

    std::unique_ptr<CXmlNode> Run(CString& error);

private:
    bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool SkipMarkup();
    bool ReadEndTag();
    bool ReadStartTag();
    bool ReadAttributes(CXmlNode& node, bool& selfClosed);
    bool ReadValue(std::string& value, const CString& attribute);

    Cursor m_in;
    // m_root owns the whole tree; m_open holds non-owning pointers to the elements still waiting
    // for their end tag, innermost last.
    std::unique_ptr<CXmlNode> m_root;
    std::vector<CXmlNode*> m_open;
    std::string m_error;
};

bool Parser::Fail(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    m_error = FormatV(fmt, args);
    va_end(args);
    return false;
}

std::unique_ptr<CXmlNode> Parser::Run(CString& error) {
    if (m_in.StartsWith("\xEF\xBB\xBF")) m_in.Skip(3);
    bool ok = true;
    while (ok) {
        // Reaching the end is success only with a root and no element left open; both failures
        // report the line where the text ran out.
        if (m_in.AtEnd()) {
            if (!m_open.empty())
                ok = Fail("unexpected end of text: <%s> opened at line %d is not closed (line %d)",
                          m_open.back()->GetName().GetString(), m_open.back()->GetLine(), m_in.Line());
            else if (!m_root)
                ok = Fail("no root element (line %d)", m_in.Line());
            break;
        }
        if (m_in.Peek() != '<') {
            // Inside an element, every character outside markup, including entities, is consumed
            // one at a time and thrown away.
            if (!m_open.empty()) {
                m_in.Next();  // element text is not kept
            } else if (IsSpace(m_in.Peek())) {
                m_in.Next();
            } else {
                ok = Fail("text outside the root element (line %d)", m_in.Line());
            }
            continue;
        }
        // "</" and "<!"/"<?" must be tested before the start-tag case, which would otherwise read
        // '/' or '!' as the first character of a name.
        if (m_in.StartsWith("</"))
            ok = ReadEndTag();
        else if (m_in.StartsWith("<!") || m_in.StartsWith("<?"))
            ok = SkipMarkup();
        else
            ok = ReadStartTag();
    }
    if (!ok) {
        error = m_error.c_str();
        return nullptr;
    }
    // On success the error is cleared and ownership of the tree moves to the caller.
    error.Empty();
    return std::move(m_root);
}

// Comments, processing instructions (the declaration among them), CDATA and DOCTYPE.
bool Parser::SkipMarkup() {
    int line = m_in.Line();
    if (m_in.StartsWith("<!--")) {
        m_in.Skip(4);
        return m_in.SkipPast("-->") || Fail("unterminated comment opened at line %d (line %d)", line, m_in.Line());
    }
    if (m_in.StartsWith("<?")) {
        m_in.Skip(2);
        return m_in.SkipPast("?>") ||
               Fail("unterminated processing instruction opened at line %d (line %d)", line, m_in.Line());
    }
    if (m_in.StartsWith("<![CDATA[")) {
        if (m_open.empty()) return Fail("CDATA outside the root element (line %d)", line);
        m_in.Skip(9);
        return m_in.SkipPast("]]>") || Fail("unterminated CDATA opened at line %d (line %d)", line, m_in.Line());
    }
    // Any other "<!" is taken as a DOCTYPE-like declaration and is accepted only before the root
    // element starts.
    if (!m_open.empty() || m_root) return Fail("unexpected declaration inside the document (line %d)", line);
    // A DOCTYPE may carry an internal subset in brackets and quoted texts holding '>'.
    m_in.Skip(2);
    // Brackets and quotes are tracked so that a '>' inside an internal subset or a quoted literal,
    // as in <!DOCTYPE r [<!ENTITY e "a>b">]>, does not end the declaration.
    int brackets = 0;
    char quote = 0;
    while (!m_in.AtEnd()) {
        char c = m_in.Next();
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0) --brackets;
        } else if (c == '>' && brackets == 0) {
            return true;
        }
    }
    return Fail("unterminated declaration opened at line %d (line %d)", line, m_in.Line());
}

bool Parser::ReadEndTag() {
    int line = m_in.Line();
    m_in.Skip(2);
    CString name = ReadName(m_in);
    m_in.SkipSpaces();
    if (m_in.AtEnd()) return Fail("unexpected end of text in end tag </%s> (line %d)", name.GetString(), m_in.Line());
    if (m_in.Peek() != '>') return Fail("malformed end tag </%s> (line %d)", name.GetString(), m_in.Line());
    m_in.Next();
    if (m_open.empty()) return Fail("end tag </%s> without a start tag (line %d)", name.GetString(), line);
    // The end tag must name the innermost open element; closing an outer one first, as in
    // <a><b></a>, fails and reports "b" as expected.
    if (m_open.back()->GetName() != name)
        return Fail("mismatched end tag </%s>, expected </%s> (line %d)", name.GetString(),
                    m_open.back()->GetName().GetString(), line);
    m_open.pop_back();
    return true;
}

bool Parser::ReadStartTag() {
    int line = m_in.Line();
    m_in.Next();
    CString name = ReadName(m_in);
    if (name.IsEmpty()) {
        if (m_in.AtEnd()) return Fail("unexpected end of text after '<' (line %d)", line);
        return Fail("element without a name (line %d)", line);
    }
    if (m_open.empty() && m_root) return Fail("second root element <%s> (line %d)", name.GetString(), line);
    if (static_cast<int>(m_open.size()) >= CXmlParser::kMaxDepth)
        return Fail("elements nested deeper than %d levels (line %d)", CXmlParser::kMaxDepth, line);

    // raw stays valid after node is moved into the tree, because moving the unique_ptr keeps the
    // same object; raw is pushed on m_open only when the element waits for an end tag.
    auto node = std::make_unique<CXmlNode>();
    CXmlNode* raw = node.get();
    bool selfClosed = false;
    // Attributes are read before the node joins the tree, so a bad tag never leaves a half-read
    // element in it.
    if (!ReadAttributes(*node, selfClosed)) return false;
    node->m_name = name;
    node->m_line = line;
    if (m_open.empty())
        m_root = std::move(node);
    else
        m_open.back()->m_children.push_back(std::move(node));
    if (!selfClosed) m_open.push_back(raw);
    return true;
}

bool Parser::ReadAttributes(CXmlNode& node, bool& selfClosed) {
    for (;;) {
        m_in.SkipSpaces();
        if (m_in.AtEnd()) return Fail("unexpected end of text inside a tag (line %d)", m_in.Line());
        if (m_in.Peek() == '>') {
            m_in.Next();
            return true;
        }
        if (m_in.StartsWith("/>")) {
            m_in.Skip(2);
            selfClosed = true;
            return true;
        }
        CString name = ReadName(m_in);
        // An empty name here means the cursor stands on '=', '<' or a quote, as in <a ="x">.
        if (name.IsEmpty()) return Fail("unexpected character '%c' inside a tag (line %d)", m_in.Peek(), m_in.Line());
        m_in.SkipSpaces();
        // Every attribute needs '=' after optional whitespace, so a bare name as in <input
        // disabled> fails.
        if (m_in.Peek() != '=') return Fail("attribute '%s' has no value (line %d)", name.GetString(), m_in.Line());
        m_in.Next();
        m_in.SkipSpaces();
        std::string value;
        if (!ReadValue(value, name)) return false;
        node.m_attributes.push_back(CXmlAttribute{name, CString(std::move(value))});
    }
}

bool Parser::ReadValue(std::string& value, const CString& attribute) {
    int line = m_in.Line();
    // A value may be quoted with either quote character or left unquoted; an unquoted value stops
    // at whitespace, '>', '<' or "/>" and may be empty, as in a= >.
    char quote = m_in.Peek();
    bool quoted = quote == '"' || quote == '\'';
    if (quoted) m_in.Next();
    for (;;) {
        if (m_in.AtEnd()) {
            return Fail("unexpected end of text in the value of attribute '%s' begun at line %d (line %d)",
                        attribute.GetString(), line, m_in.Line());
        }
        char c = m_in.Peek();
        if (quoted ? c == quote : (IsSpace(c) || c == '>' || c == '<' || m_in.StartsWith("/>"))) break;
        // A backslash copies the next character literally, so \" inside a double-quoted value does
        // not end it and \& is not decoded.
        if (c == '\\') {
            m_in.Next();
            if (m_in.AtEnd()) continue;  // reported above on the next turn
            value += m_in.Next();
        } else if (c == '&') {
            ReadEntity(m_in, value);
        } else {
            value += m_in.Next();
        }
    }
    // The closing quote is consumed; for an unquoted value the stopping character stays for
    // ReadAttributes.
    if (quoted) m_in.Next();
    return true;
}

}  // namespace xml_detail

BOOL CXmlParser::Parse(const char* text, size_t length) {
    m_root.reset();
    m_error.Empty();
    if (!text) {
        text = "";
        length = 0;
    }
    // Text stops at the first NUL within length, so "<a/>\0junk" parses as "<a/>".
    const void* nul = std::memchr(text, '\0', length);
    const char* end = nul ? static_cast<const char*>(nul) : text + length;
    xml_detail::Parser parser(text, end);
    m_root = parser.Run(m_error);
    return m_root ? TRUE : FALSE;
}

BOOL CXmlParser::Parse(const char* text) { return Parse(text, text ? std::strlen(text) : 0); }
