// A handle on a JSON value held as a cJSON node tree: it either owns the tree or borrows a node of
// a tree owned elsewhere. Member names are matched without regard to letter case; byte buffers
// travel as "{BINARY}" followed by their base64 text.
#pragma once

#include <string>
#include <vector>

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

struct cJSON;

class CJsonHandle {
public:
    // Type numbers of the values.
    static constexpr int JSON_FALSE = 0;
    static constexpr int JSON_TRUE = 1;
    static constexpr int JSON_NULL = 2;
    static constexpr int JSON_NUMBER = 3;
    static constexpr int JSON_STRING = 4;
    static constexpr int JSON_ARRAY = 5;
    static constexpr int JSON_OBJECT = 6;

    // Trees that handles created, parsed or duplicated; never decreases.
    static unsigned ObjectAllocated;
    // Handles bound to a node right now.
    static int ObjectCount;
    // One shared handle on an empty object, alive for the whole program.
    static const CJsonHandle EmptyHandle;

    CJsonHandle();
    explicit CJsonHandle(BOOL array);
    explicit CJsonHandle(const char* text);
    CJsonHandle(const CJsonHandle& array, int index, BOOL byReference);
    CJsonHandle(const CJsonHandle& object, const char* name, BOOL byReference);
    // A copy owns a duplicate of the other's tree.
    CJsonHandle(const CJsonHandle& other);
    // A moved handle hands over its node, owned or borrowed, and is left without one.
    CJsonHandle(CJsonHandle&& other) noexcept;
    ~CJsonHandle();

    // Binding: each releases the node held before (a source without a node leaves this handle
    // without one) and returns this handle. A node of this handle's own tree is copied before the
    // tree goes, and a borrow of it becomes a copy, so the handle never holds freed memory.
    void Release();
    CJsonHandle& operator=(const CJsonHandle& other);
    CJsonHandle& operator=(const char* text);
    CJsonHandle& operator=(const std::string& text);
    BOOL Parse(const char* text);
    BOOL MakeArray();
    BOOL MakeObject();
    CJsonHandle& AssignElement(const CJsonHandle& array, int index);
    CJsonHandle& AssignMember(const CJsonHandle& object, const char* name);
    CJsonHandle& AssignNode(const cJSON* node);
    CJsonHandle& Reference(const CJsonHandle& other);
    CJsonHandle& ReferenceElement(const CJsonHandle& array, int index);
    CJsonHandle& ReferenceMember(const CJsonHandle& object, const char* name);
    CJsonHandle& ReferenceNode(cJSON* node);

    // Adding members (names are copied and must not be null) and elements. On a handle without
    // a node nothing happens. BOOL is an int: pass bool, or use AddTrue/AddFalse, for a boolean.
    CJsonHandle& AddMember(const char* name, bool value);
    CJsonHandle& AddMember(const char* name, int value);
    CJsonHandle& AddMember(const char* name, double value);
    CJsonHandle& AddMember(const char* name, const char* value);
    CJsonHandle& AddMember(const char* name, const std::string& value);
    CJsonHandle& AddMember(const char* name, const CJsonHandle& value);
    CJsonHandle& AddMember(const char* name, const CStringArray& values);
    CJsonHandle& AddMember(const char* name, const std::vector<std::string>& values);
    CJsonHandle& AddFalse(const char* name);
    CJsonHandle& AddTrue(const char* name);
    CJsonHandle& AddNull(const char* name);
    CJsonHandle& AddArray(const char* name);
    CJsonHandle& AddBinary(const char* name, const void* data, unsigned size);
    CJsonHandle& Append(bool value);
    CJsonHandle& Append(int value);
    CJsonHandle& Append(double value);
    CJsonHandle& Append(const char* value);
    CJsonHandle& Append(const std::string& value);
    CJsonHandle& Append(const CJsonHandle& value);
    CJsonHandle& AppendFalse();
    CJsonHandle& AppendTrue();
    CJsonHandle& AppendAll(const CJsonHandle& other);
    CJsonHandle& Merge(const CJsonHandle& other);
    BOOL SetStrings(const CStringArray& values);
    BOOL SetStrings(const std::vector<std::string>& values);

    // Replacing an existing member; a name the node does not have changes nothing.
    CJsonHandle& SetMember(const char* name, bool value);
    CJsonHandle& SetMember(const char* name, int value);
    CJsonHandle& SetMember(const char* name, double value);
    CJsonHandle& SetMember(const char* name, const char* value);
    CJsonHandle& SetMember(const char* name, const std::string& value);
    CJsonHandle& SetMember(const char* name, const CJsonHandle& value);
    CJsonHandle& SetFalse(const char* name);
    CJsonHandle& SetTrue(const char* name);
    CJsonHandle& SetNull(const char* name);
    CJsonHandle& SetBinary(const char* name, const void* data, unsigned size);

    // Reading. An index past the last child reads as a missing one.
    int GetCount() const;
    const char* GetName() const;
    int GetType() const;
    const char* GetTypeName() const;
    static const char* TypeName(int type);
    int GetInt(int index) const;
    double GetDouble(int index) const;
    const char* GetString(int index) const;
    int GetType(int index) const;
    const char* GetTypeName(int index) const;
    int GetInt(const char* name) const;
    double GetDouble(const char* name) const;
    const char* GetString(const char* name) const;
    BOOL GetBool(const char* name) const;
    int GetType(const char* name) const;
    const char* GetTypeName(const char* name) const;
    BOOL IsArray() const;
    BOOL IsBool() const;
    BOOL IsNumber() const;
    BOOL IsObject() const;
    BOOL IsString() const;
    BOOL IsNull() const;
    BOOL IsArray(const char* name) const;
    BOOL IsBool(const char* name) const;
    BOOL IsNumber(const char* name) const;
    BOOL IsObject(const char* name) const;
    BOOL IsString(const char* name) const;
    BOOL IsNull(const char* name) const;
    BOOL IsFalse(const char* name) const;
    BOOL IsTrue(const char* name) const;
    BOOL IsEmpty() const { return m_node == nullptr; }
    static BOOL IsSharedEmpty(const CJsonHandle* handle) { return handle == &EmptyHandle; }
    int GetStrings(CStringArray& out) const;
    int GetStrings(std::vector<std::string>& out) const;
    int GetStrings(const char* name, CStringArray& out) const;
    int GetStrings(const char* name, std::vector<std::string>& out) const;
    // The bytes of a "{BINARY}" member: their count, or 0 when the member is not a whole, valid
    // base64 text or does not fit (the buffer is then untouched).
    int GetBinary(const char* name, void* buffer, int size) const;
    // The same into a new buffer that the caller frees with free(): *out must be null on entry.
    // -1 when it is not, when the text lacks the prefix or is not valid base64; 0 for a missing or
    // short member.
    int GetBinary(const char* name, char** out) const;
    CString ToText(BOOL compact) const;
    std::string ToStdString(BOOL compact) const;
    void ToText(std::string& out, BOOL compact) const;
    // A handle borrowing the named member; without a node when there is none.
    CJsonHandle GetMemberHandle(const char* name) const;
    const cJSON* GetNode() const { return m_node; }

    // Files.
    BOOL LoadFromFile(const char* path, std::string& error);
    BOOL LoadFile(const char* path);
    BOOL SaveToFile(const char* path, std::string& error) const;
    BOOL SaveFile(const char* path) const;
    static void DumpCounters(const char* title);

    // Base64 of the standard alphabet, padded with '='.
    static std::string Base64Encode(const void* data, size_t size);
    // Decodes whole groups of four characters into `out`. The characters of an incomplete last
    // group are moved to the start of `text` and their count is put in *leftover. FALSE when a
    // group holds a character outside the alphabet or misplaced padding.
    static BOOL Base64Decode(std::string& text, std::string& out, size_t* leftover);

private:
    void Bind(cJSON* node, BOOL owns);
    void Own(cJSON* tree);
    cJSON* Child(int index) const;
    cJSON* Member(const char* name) const;
    bool InOwnTree(const cJSON* node) const;
    CJsonHandle& AddItem(const char* name, cJSON* item);
    CJsonHandle& AppendItem(cJSON* item);
    CJsonHandle& ReplaceItem(const char* name, cJSON* item);
    const char* BinaryText(const char* name) const;

    BOOL m_owns = TRUE;
    cJSON* m_node = nullptr;
};
