// A small DOM reader for the logging configuration texts.
//
// It is deliberately more forgiving than XML: attribute values may stand in double quotes, in
// single quotes or without quotes (the program's own configuration writes name=File), and a
// backslash inside a value removes itself and keeps the character after it. The five standard
// entities are decoded in values; the declaration, comments, processing instructions, DOCTYPE and
// CDATA are passed over; text content is not kept. Errors name the line where they were found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

namespace xml_detail {
class Parser;
}

struct CXmlAttribute {
    CString name;
    CString value;
};

class CXmlNode {
public:
    CXmlNode() = default;
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    const CString& GetName() const { return m_name; }
    int GetLine() const { return m_line; }

    int GetAttributeCount() const { return static_cast<int>(m_attributes.size()); }
    // NULL when the index is out of range.
    const CXmlAttribute* GetAttributeAt(int index) const;
    // The first attribute of that exact name (case-sensitive), or NULL.
    const CXmlAttribute* FindAttribute(const char* name) const;
    // The value of FindAttribute, or NULL when there is no such attribute.
    const char* GetAttribute(const char* name) const;

    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    const CXmlNode* GetChildAt(int index) const;
    // The direct children whose name equals `name` exactly, in document order.
    std::vector<const CXmlNode*> GetChildren(const char* name) const;
    // The first of them, or NULL.
    const CXmlNode* GetChild(const char* name) const;

private:
    friend class xml_detail::Parser;
    CString m_name;
    int m_line = 0;
    std::vector<CXmlAttribute> m_attributes;
    std::vector<std::unique_ptr<CXmlNode>> m_children;
};

class CXmlParser {
public:
    // Parses a whole text; on failure the root is NULL and GetError() says what and where.
    // The text ends at `length` bytes or at its first NUL, whichever comes first.
    BOOL Parse(const char* text, size_t length);
    BOOL Parse(const char* text);

    const CXmlNode* GetRoot() const { return m_root.get(); }
    const CString& GetError() const { return m_error; }

    // Nesting deeper than this is refused rather than followed.
    static constexpr int kMaxDepth = 256;

private:
    std::unique_ptr<CXmlNode> m_root;
    CString m_error;
};
