/*
 * Wraps cJSON trees in CJsonHandle, a handle that either owns a whole tree it parsed, built or
 * deep-copied, or borrows a node that sits inside a tree owned elsewhere. Lookups go through
 * Child, by position, and Member, by case-insensitive name. The getters, Is tests and the Add,
 * Append and Set builders all rest on those two and on AddItem and ReplaceItem, which take
 * ownership of each new item and delete it when it cannot be attached. Binary data is kept as
 * base64 text behind a prefix, files are read under a size bound and written whole, and two static
 * counters track bound handles and owned trees.
 */
#include "foundation/jsonhandle.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/opened_folder.h"

namespace {

// Marks a string member as base64-encoded bytes, so GetBinary can tell such a value from ordinary
// text.
const char kBinaryPrefix[] = "{BINARY}";
constexpr size_t kBinaryPrefixLength = sizeof kBinaryPrefix - 1;
// The largest JSON file read: a file of settings or a job's description, never more than a few
// kilobytes; a larger one (a device, a runaway file) is not read into memory whole.
constexpr size_t kMaxJsonFile = 16 * 1024 * 1024;
// Index in this table is the 6-bit value. Base64Value relies on that order to map a character back
// to its value.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Compares names ignoring ASCII case. The casts to unsigned char keep bytes above 127 out of
// tolower's undefined negative range. Two null names match each other, but a null name never
// matches a non-null one.
bool SameName(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Masks the low byte so flag bits that cJSON stores beside the type, such as a constant name, do
// not hide the type.
int TypeNumber(const cJSON* node) {
    switch (node->type & 0xFF) {
        case cJSON_False: return CJsonHandle::JSON_FALSE;
        case cJSON_True: return CJsonHandle::JSON_TRUE;
        case cJSON_NULL: return CJsonHandle::JSON_NULL;
        case cJSON_Number: return CJsonHandle::JSON_NUMBER;
        case cJSON_String: return CJsonHandle::JSON_STRING;
        case cJSON_Array: return CJsonHandle::JSON_ARRAY;
        case cJSON_Object: return CJsonHandle::JSON_OBJECT;
        default: return 7;  // raw text or a damaged node: no type of ours
    }
}

// AddItem only attaches children to arrays and objects; any other node gets nothing.
bool IsContainer(const cJSON* node) { return node && (cJSON_IsArray(node) || cJSON_IsObject(node)); }

// Uses cJSON's allocator because cJSON_Delete frees an item's name with the matching deallocator.
char* CopyName(const char* name) {
    size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(cJSON_malloc(length));
    if (copy) std::memcpy(copy, name, length);
    return copy;
}

// Builds a fresh array of string items and returns null if any allocation fails, deleting whatever
// was already built. Each element gets the name "" because it is attached through the object call.
cJSON* StringArray(const std::vector<std::string>& values) {
    cJSON* array = cJSON_CreateArray();
    if (!array) return nullptr;
    for (const std::string& value : values) {
        cJSON* item = cJSON_CreateString(value.c_str());
        if (!item || !cJSON_AddItemToObject(array, "", item)) {
            cJSON_Delete(item);
            cJSON_Delete(array);
            return nullptr;
        }
    }
    return array;
}

std::vector<std::string> ToVector(const CStringArray& values) {
    std::vector<std::string> out;
    for (int i = 0; i < values.GetSize(); ++i) out.emplace_back(values.GetAt(i).str());
    return out;
}

// Example: the three bytes "Man" become "{BINARY}TWFu".
cJSON* BinaryItem(const void* data, unsigned size) {
    std::string text = kBinaryPrefix;
    text += CJsonHandle::Base64Encode(data, size);
    return cJSON_CreateString(text.c_str());
}

// A zero byte is rejected first, because strchr would otherwise find the table's terminator and
// return 64.
int Base64Value(char c) {
    const char* at = c ? std::strchr(kBase64Alphabet, c) : nullptr;
    return at ? static_cast<int>(at - kBase64Alphabet) : -1;
}

// Reads a whole file of at most kMaxJsonFile bytes; false when it does not open or is larger.
bool ReadWholeFile(const char* path, std::string& text) {
    return ReadBoundedFile(path, kMaxJsonFile, text);
}

// Opens with "wb", so an existing file is truncated. fclose is checked as well, because buffered
// bytes are only flushed at close and may fail there.
bool WriteWholeFile(const char* path, const std::string& text) {
    if (!path) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Counts trees this class took ownership of through Own. Nothing shown decrements it.
unsigned CJsonHandle::ObjectAllocated = 0;
// Counts handles currently bound to a node, owned or borrowed. Bind raises it and Release lowers
// it, so it returns to its old value once every such handle is released.
int CJsonHandle::ObjectCount = 0;
// A shared handle bound to an empty object.
const CJsonHandle CJsonHandle::EmptyHandle(FALSE);

CJsonHandle::CJsonHandle() = default;

CJsonHandle::CJsonHandle(BOOL array) {
    if (array)
        MakeArray();
    else
        MakeObject();
}

CJsonHandle::CJsonHandle(const char* text) { Parse(text); }

// byReference chooses between borrowing the element, which stays valid only while array's tree
// lives unchanged, and taking a deep copy of it.
CJsonHandle::CJsonHandle(const CJsonHandle& array, int index, BOOL byReference) {
    if (byReference)
        ReferenceElement(array, index);
    else
        AssignElement(array, index);
}

CJsonHandle::CJsonHandle(const CJsonHandle& object, const char* name, BOOL byReference) {
    if (byReference)
        ReferenceMember(object, name);
    else
        AssignMember(object, name);
}

// Copying a handle always deep-copies, so the copy owns its own tree even when other only borrows.
CJsonHandle::CJsonHandle(const CJsonHandle& other) { AssignNode(other.m_node); }

// Takes over both the node and the ownership flag without touching the counters. The moved-from
// handle is left empty, so its destructor neither deletes the node nor lowers ObjectCount.
CJsonHandle::CJsonHandle(CJsonHandle&& other) noexcept : m_owns(other.m_owns), m_node(other.m_node) {
    other.m_node = nullptr;
    other.m_owns = TRUE;
}

CJsonHandle::~CJsonHandle() { Release(); }

// Deletes the node only when this handle owns it; a borrowed node is simply dropped. The handle is
// then reset to empty and owning, the state Bind expects.
void CJsonHandle::Release() {
    if (!m_node) return;
    --ObjectCount;
    if (m_owns) cJSON_Delete(m_node);
    m_node = nullptr;
    m_owns = TRUE;
}

// Releases the current node first, so any borrowed pointer into the old tree is gone before the
// new node is bound. A null node leaves the handle empty and uncounted.
void CJsonHandle::Bind(cJSON* node, BOOL owns) {
    Release();
    if (!node) return;
    m_node = node;
    m_owns = owns;
    ++ObjectCount;
}

void CJsonHandle::Own(cJSON* tree) {
    if (tree) ++ObjectAllocated;
    Bind(tree, TRUE);
}

// Reports whether node lies anywhere in the tree this handle owns. A borrowing handle always
// answers false, because it will never delete its tree.
bool CJsonHandle::InOwnTree(const cJSON* node) const {
    if (!m_node || !m_owns || !node) return false;
    // Depth-first walk without recursion: a hostile document may nest deeply.
    std::vector<const cJSON*> pending{m_node};
    while (!pending.empty()) {
        const cJSON* current = pending.back();
        pending.pop_back();
        if (current == node) return true;
        for (const cJSON* child = current->child; child; child = child->next) pending.push_back(child);
    }
    return false;
}

CJsonHandle& CJsonHandle::operator=(const CJsonHandle& other) {
    if (&other != this) AssignNode(other.m_node);
    return *this;
}

CJsonHandle& CJsonHandle::operator=(const char* text) {
    Parse(text);
    return *this;
}

CJsonHandle& CJsonHandle::operator=(const std::string& text) {
    Parse(text.c_str());
    return *this;
}

// Releases before parsing, so a failed parse leaves the handle empty rather than holding the old
// tree.
BOOL CJsonHandle::Parse(const char* text) {
    Release();
    if (!text) return FALSE;
    // Blanks and control bytes before the value are skipped, as a BOM-less editor leaves them.
    for (int i = 0; i < 32 && *text && static_cast<unsigned char>(*text) <= 32; ++i) ++text;
    cJSON* tree = cJSON_Parse(text);
    Own(tree);
    return tree ? TRUE : FALSE;
}

BOOL CJsonHandle::MakeArray() {
    cJSON* tree = cJSON_CreateArray();
    Own(tree);
    return tree ? TRUE : FALSE;
}

BOOL CJsonHandle::MakeObject() {
    cJSON* tree = cJSON_CreateObject();
    Own(tree);
    return tree ? TRUE : FALSE;
}

CJsonHandle& CJsonHandle::AssignElement(const CJsonHandle& array, int index) {
    return AssignNode(array.Child(index));
}

CJsonHandle& CJsonHandle::AssignMember(const CJsonHandle& object, const char* name) {
    return AssignNode(object.Member(name));
}

// A null node, or a copy that fails, leaves the handle empty.
CJsonHandle& CJsonHandle::AssignNode(const cJSON* node) {
    // Copy first: the node may live in the tree that is released next.
    cJSON* copy = node ? cJSON_Duplicate(node, 1) : nullptr;
    Own(copy);
    return *this;
}

CJsonHandle& CJsonHandle::Reference(const CJsonHandle& other) { return ReferenceNode(other.m_node); }

CJsonHandle& CJsonHandle::ReferenceElement(const CJsonHandle& array, int index) {
    return ReferenceNode(array.Child(index));
}

CJsonHandle& CJsonHandle::ReferenceMember(const CJsonHandle& object, const char* name) {
    return ReferenceNode(object.Member(name));
}

// Binding to the node already held is a no-op; otherwise Bind would release it first.
CJsonHandle& CJsonHandle::ReferenceNode(cJSON* node) {
    if (node && node == m_node) return *this;
    // Borrowing from the tree this handle is about to delete would leave it on freed memory.
    if (InOwnTree(node)) return AssignNode(node);
    Bind(node, FALSE);
    return *this;
}

// Walks the child list from the head, so the cost grows with index. A negative index or one past
// the end gives null.
cJSON* CJsonHandle::Child(int index) const {
    if (!m_node || index < 0) return nullptr;
    cJSON* child = m_node->child;
    for (; child && index > 0; --index) child = child->next;
    return child;
}

// Returns the first child whose name matches without regard to case. Later duplicates of that name
// are never reached.
cJSON* CJsonHandle::Member(const char* name) const {
    if (!m_node) return nullptr;
    for (cJSON* child = m_node->child; child; child = child->next)
        if (SameName(child->string, name)) return child;
    return nullptr;
}

// Takes ownership of item in every case: it is deleted when the name is null, the handle holds no
// array or object, or cJSON cannot attach it.
CJsonHandle& CJsonHandle::AddItem(const char* name, cJSON* item) {
    if (!item) return *this;
    if (!name || !IsContainer(m_node) || !cJSON_AddItemToObject(m_node, name, item)) cJSON_Delete(item);
    return *this;
}

// Elements appended to an array carry the empty name "".
CJsonHandle& CJsonHandle::AppendItem(cJSON* item) { return AddItem("", item); }

// Replaces an existing member only. When name is missing or not found, item is deleted and nothing
// changes, so SetMember never creates a member. cJSON_ReplaceItemViaPointer does not rename, so
// the replacement is given its own copy of name before the swap.
CJsonHandle& CJsonHandle::ReplaceItem(const char* name, cJSON* item) {
    if (!item) return *this;
    cJSON* target = name ? Member(name) : nullptr;
    char* copy = target ? CopyName(name) : nullptr;
    if (!copy) {
        cJSON_Delete(item);
        return *this;
    }
    item->string = copy;
    if (!cJSON_ReplaceItemViaPointer(m_node, target, item)) cJSON_Delete(item);
    return *this;
}

CJsonHandle& CJsonHandle::AddMember(const char* name, bool value) {
    return m_node ? AddItem(name, cJSON_CreateBool(value)) : *this;
}

CJsonHandle& CJsonHandle::AddMember(const char* name, int value) {
    return m_node ? AddItem(name, cJSON_CreateNumber(value)) : *this;
}

CJsonHandle& CJsonHandle::AddMember(const char* name, double value) {
    return m_node ? AddItem(name, cJSON_CreateNumber(value)) : *this;
}

CJsonHandle& CJsonHandle::AddMember(const char* name, const char* value) {
    return m_node && value ? AddItem(name, cJSON_CreateString(value)) : *this;
}

CJsonHandle& CJsonHandle::AddMember(const char* name, const std::string& value) {
    return AddMember(name, value.c_str());
}

CJsonHandle& CJsonHandle::AddMember(const char* name, const CJsonHandle& value) {
    // Adds a deep copy, so later changes to value do not reach this tree.
    return m_node && value.m_node ? AddItem(name, cJSON_Duplicate(value.m_node, 1)) : *this;
}

CJsonHandle& CJsonHandle::AddMember(const char* name, const CStringArray& values) {
    return AddMember(name, ToVector(values));
}

CJsonHandle& CJsonHandle::AddMember(const char* name, const std::vector<std::string>& values) {
    return m_node ? AddItem(name, StringArray(values)) : *this;
}

CJsonHandle& CJsonHandle::AddFalse(const char* name) { return m_node ? AddItem(name, cJSON_CreateFalse()) : *this; }

CJsonHandle& CJsonHandle::AddTrue(const char* name) { return m_node ? AddItem(name, cJSON_CreateTrue()) : *this; }

CJsonHandle& CJsonHandle::AddNull(const char* name) { return m_node ? AddItem(name, cJSON_CreateNull()) : *this; }

CJsonHandle& CJsonHandle::AddArray(const char* name) { return m_node ? AddItem(name, cJSON_CreateArray()) : *this; }

CJsonHandle& CJsonHandle::AddBinary(const char* name, const void* data, unsigned size) {
    return m_node ? AddItem(name, BinaryItem(data, size)) : *this;
}

CJsonHandle& CJsonHandle::Append(bool value) { return m_node ? AppendItem(cJSON_CreateBool(value)) : *this; }

CJsonHandle& CJsonHandle::Append(int value) { return m_node ? AppendItem(cJSON_CreateNumber(value)) : *this; }

CJsonHandle& CJsonHandle::Append(double value) { return m_node ? AppendItem(cJSON_CreateNumber(value)) : *this; }

CJsonHandle& CJsonHandle::Append(const char* value) {
    return m_node && value ? AppendItem(cJSON_CreateString(value)) : *this;
}

CJsonHandle& CJsonHandle::Append(const std::string& value) { return Append(value.c_str()); }

CJsonHandle& CJsonHandle::Append(const CJsonHandle& value) {
    return m_node && value.m_node ? AppendItem(cJSON_Duplicate(value.m_node, 1)) : *this;
}

CJsonHandle& CJsonHandle::AppendFalse() { return m_node ? AppendItem(cJSON_CreateFalse()) : *this; }

CJsonHandle& CJsonHandle::AppendTrue() { return m_node ? AppendItem(cJSON_CreateTrue()) : *this; }

// A duplicate that fails comes back null and AddItem drops it, so only that child is lost.
CJsonHandle& CJsonHandle::AppendAll(const CJsonHandle& other) {
    if (!m_node || !other.m_node) return *this;
    // Copy every child before adding any: `other` may be this very node.
    std::vector<cJSON*> copies;
    for (const cJSON* child = other.m_node->child; child; child = child->next)
        copies.push_back(cJSON_Duplicate(child, 1));
    for (cJSON* copy : copies) AppendItem(copy);
    return *this;
}

// For an array every child of other is copied in. For an object, a child is skipped when this
// object already has a member of that name, ignoring case, holding a string; any other child is
// added beside what is there. All copies are made before any is added, for the same reason as in
// AppendAll.
CJsonHandle& CJsonHandle::Merge(const CJsonHandle& other) {
    if (!m_node || !other.m_node) return *this;
    std::vector<std::pair<std::string, cJSON*>> copies;
    for (const cJSON* child = other.m_node->child; child; child = child->next) {
        const char* name = child->string ? child->string : "";
        if (!cJSON_IsArray(m_node)) {
            const cJSON* existing = Member(name);
            if (existing && cJSON_IsString(existing)) continue;
        }
        copies.emplace_back(name, cJSON_Duplicate(child, 1));
    }
    for (auto& [name, copy] : copies) AddItem(name.c_str(), copy);
    return *this;
}

BOOL CJsonHandle::SetStrings(const CStringArray& values) { return SetStrings(ToVector(values)); }

// Replaces the handle's whole tree with a new string array. On allocation failure the old tree is
// kept and FALSE is returned.
BOOL CJsonHandle::SetStrings(const std::vector<std::string>& values) {
    cJSON* array = StringArray(values);
    if (!array) return FALSE;
    Own(array);
    return TRUE;
}

CJsonHandle& CJsonHandle::SetMember(const char* name, bool value) {
    return m_node ? ReplaceItem(name, cJSON_CreateBool(value)) : *this;
}

CJsonHandle& CJsonHandle::SetMember(const char* name, int value) {
    return m_node ? ReplaceItem(name, cJSON_CreateNumber(value)) : *this;
}

CJsonHandle& CJsonHandle::SetMember(const char* name, double value) {
    return m_node ? ReplaceItem(name, cJSON_CreateNumber(value)) : *this;
}

CJsonHandle& CJsonHandle::SetMember(const char* name, const char* value) {
    return m_node && value ? ReplaceItem(name, cJSON_CreateString(value)) : *this;
}

CJsonHandle& CJsonHandle::SetMember(const char* name, const std::string& value) {
    return SetMember(name, value.c_str());
}

CJsonHandle& CJsonHandle::SetMember(const char* name, const CJsonHandle& value) {
    return m_node && value.m_node ? ReplaceItem(name, cJSON_Duplicate(value.m_node, 1)) : *this;
}

CJsonHandle& CJsonHandle::SetFalse(const char* name) { return m_node ? ReplaceItem(name, cJSON_CreateFalse()) : *this; }

CJsonHandle& CJsonHandle::SetTrue(const char* name) { return m_node ? ReplaceItem(name, cJSON_CreateTrue()) : *this; }

CJsonHandle& CJsonHandle::SetNull(const char* name) { return m_node ? ReplaceItem(name, cJSON_CreateNull()) : *this; }

CJsonHandle& CJsonHandle::SetBinary(const char* name, const void* data, unsigned size) {
    return m_node ? ReplaceItem(name, BinaryItem(data, size)) : *this;
}

// cJSON_GetArraySize counts children, so this also gives the number of members of an object.
int CJsonHandle::GetCount() const { return m_node ? cJSON_GetArraySize(m_node) : 0; }

const char* CJsonHandle::GetName() const { return m_node ? m_node->string : nullptr; }

int CJsonHandle::GetType() const { return m_node ? TypeNumber(m_node) : JSON_NULL; }

const char* CJsonHandle::GetTypeName() const { return TypeName(GetType()); }

const char* CJsonHandle::TypeName(int type) {
    static const char* const kNames[] = {"JSonFalse",  "JSonTrue",  "JSonNull",  "JSonNumber",
                                         "JSonString", "JSonArray", "JSonObject"};
    // The table's order fixes the numbering 0 to 6. The value 7 from TypeNumber, or any other
    // value, gives "[JSonUnknown]".
    return type >= 0 && type <= 6 ? kNames[type] : "[JSonUnknown]";
}

int CJsonHandle::GetInt(int index) const {
    const cJSON* child = Child(index);
    return child ? child->valueint : 0;
}

double CJsonHandle::GetDouble(int index) const {
    const cJSON* child = Child(index);
    return child ? child->valuedouble : 0.0;
}

// Gives "" when there is no such element but null when the element exists and is not a string, so
// callers must check for null.
const char* CJsonHandle::GetString(int index) const {
    const cJSON* child = Child(index);
    if (!child) return "";
    return cJSON_IsString(child) ? child->valuestring : nullptr;
}

int CJsonHandle::GetType(int index) const {
    const cJSON* child = Child(index);
    return child ? TypeNumber(child) : 0;
}

const char* CJsonHandle::GetTypeName(int index) const {
    const cJSON* child = Child(index);
    return child ? TypeName(TypeNumber(child)) : "";
}

int CJsonHandle::GetInt(const char* name) const {
    const cJSON* member = Member(name);
    return member ? member->valueint : 0;
}

double CJsonHandle::GetDouble(const char* name) const {
    const cJSON* member = Member(name);
    return member ? member->valuedouble : 0.0;
}

// Same split as the indexed form: "" for a missing member, null for a non-string one.
const char* CJsonHandle::GetString(const char* name) const {
    const cJSON* member = Member(name);
    if (!member) return "";
    return cJSON_IsString(member) ? member->valuestring : nullptr;
}

// Only a JSON true counts; a missing member, a number or a string all give FALSE.
BOOL CJsonHandle::GetBool(const char* name) const { return IsTrue(name); }

int CJsonHandle::GetType(const char* name) const {
    const cJSON* member = Member(name);
    return member ? TypeNumber(member) : JSON_NULL;
}

const char* CJsonHandle::GetTypeName(const char* name) const { return TypeName(GetType(name)); }

BOOL CJsonHandle::IsArray() const { return m_node && cJSON_IsArray(m_node); }
BOOL CJsonHandle::IsBool() const { return m_node && cJSON_IsBool(m_node); }
BOOL CJsonHandle::IsNumber() const { return m_node && cJSON_IsNumber(m_node); }
BOOL CJsonHandle::IsObject() const { return m_node && cJSON_IsObject(m_node); }
BOOL CJsonHandle::IsString() const { return m_node && cJSON_IsString(m_node); }
// A handle bound to nothing also counts as null.
BOOL CJsonHandle::IsNull() const { return !m_node || cJSON_IsNull(m_node); }

BOOL CJsonHandle::IsArray(const char* name) const { return cJSON_IsArray(Member(name)) ? TRUE : FALSE; }
BOOL CJsonHandle::IsBool(const char* name) const { return cJSON_IsBool(Member(name)) ? TRUE : FALSE; }
BOOL CJsonHandle::IsNumber(const char* name) const { return cJSON_IsNumber(Member(name)) ? TRUE : FALSE; }
BOOL CJsonHandle::IsObject(const char* name) const { return cJSON_IsObject(Member(name)) ? TRUE : FALSE; }
BOOL CJsonHandle::IsString(const char* name) const { return cJSON_IsString(Member(name)) ? TRUE : FALSE; }
BOOL CJsonHandle::IsNull(const char* name) const { return cJSON_IsNull(Member(name)) ? TRUE : FALSE; }
BOOL CJsonHandle::IsFalse(const char* name) const { return cJSON_IsFalse(Member(name)) ? TRUE : FALSE; }
BOOL CJsonHandle::IsTrue(const char* name) const { return cJSON_IsTrue(Member(name)) ? TRUE : FALSE; }

// Non-string elements become "", so the count always equals the number of children and positions
// line up with Child.
int CJsonHandle::GetStrings(std::vector<std::string>& out) const {
    out.clear();
    if (!m_node) return 0;
    for (const cJSON* child = m_node->child; child; child = child->next)
        out.emplace_back(cJSON_IsString(child) && child->valuestring ? child->valuestring : "");
    return static_cast<int>(out.size());
}

int CJsonHandle::GetStrings(CStringArray& out) const {
    std::vector<std::string> texts;
    GetStrings(texts);
    out.RemoveAll();
    for (const std::string& text : texts) out.Add(CString(text));
    return out.GetSize();
}

int CJsonHandle::GetStrings(const char* name, CStringArray& out) const {
    return GetMemberHandle(name).GetStrings(out);
}

// Reads through a borrowed member handle, so nothing is copied; a missing member yields an empty
// list.
int CJsonHandle::GetStrings(const char* name, std::vector<std::string>& out) const {
    return GetMemberHandle(name).GetStrings(out);
}

const char* CJsonHandle::BinaryText(const char* name) const {
    const cJSON* member = Member(name);
    return cJSON_IsString(member) && member->valuestring ? member->valuestring : "";
}

// Returns the decoded length, or 0 when the member is missing, lacks the prefix, holds bad or
// unpadded base64, or would not fit in size bytes. An empty payload also gives 0, so 0 alone does
// not tell success from failure.
int CJsonHandle::GetBinary(const char* name, void* buffer, int size) const {
    const char* text = BinaryText(name);
    size_t length = std::strlen(text);
    if (length < kBinaryPrefixLength || std::strncmp(text, kBinaryPrefix, kBinaryPrefixLength) != 0) return 0;
    std::string payload(text + kBinaryPrefixLength), bytes;
    size_t leftover = 0;
    if (!Base64Decode(payload, bytes, &leftover) || leftover) return 0;
    if (size < 0 || bytes.size() > static_cast<size_t>(size) || (!buffer && !bytes.empty())) return 0;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// *out must start as null. On success it receives a block from malloc that the caller frees with
// free. A missing member gives 0, a value without the prefix or with bad base64 gives -1.
int CJsonHandle::GetBinary(const char* name, char** out) const {
    if (!out || *out) return -1;
    const char* text = BinaryText(name);
    size_t length = std::strlen(text);
    if (length < 7) return 0;
    if (std::strncmp(text, kBinaryPrefix, kBinaryPrefixLength) != 0) return -1;
    std::string payload(text + kBinaryPrefixLength), bytes;
    size_t leftover = 0;
    if (!Base64Decode(payload, bytes, &leftover) || leftover || bytes.size() > INT_MAX) return -1;
    // Sized from the encoded text. Base64 decodes to at most three quarters of its length, so the
    // decoded bytes always fit.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return -1;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    *out = copy;
    return static_cast<int>(bytes.size());
}

// cJSON allocates the printed text; it is copied out, then freed with cJSON_free. An empty handle
// or a failed print leaves out empty.
void CJsonHandle::ToText(std::string& out, BOOL compact) const {
    out.clear();
    if (!m_node) return;
    char* text = compact ? cJSON_PrintUnformatted(m_node) : cJSON_Print(m_node);
    if (!text) return;
    out = text;
    cJSON_free(text);
}

std::string CJsonHandle::ToStdString(BOOL compact) const {
    std::string text;
    ToText(text, compact);
    return text;
}

CString CJsonHandle::ToText(BOOL compact) const { return CString(ToStdString(compact)); }

// Returns a borrowing handle that stays valid only while this tree keeps that member. A missing
// member gives an empty handle.
CJsonHandle CJsonHandle::GetMemberHandle(const char* name) const {
    CJsonHandle member;
    member.ReferenceNode(Member(name));
    return member;
}

// Reports three separate failures in error: the file cannot be read, it is empty, or it does not
// parse.
BOOL CJsonHandle::LoadFromFile(const char* path, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = std::string("Unable to load file '") + (path ? path : "") + "'";
        return FALSE;
    }
    if (text.empty()) {
        error = "empty Json stream";
        return FALSE;
    }
    if (!Parse(text.c_str())) {
        error = std::string("Unable to parse Json stream of file '") + path + "'";
        return FALSE;
    }
    return TRUE;
}

// Releases first, so on any failure the handle ends up empty.
BOOL CJsonHandle::LoadFile(const char* path) {
    Release();
    std::string text;
    if (!ReadWholeFile(path, text)) return FALSE;
    return Parse(text.c_str());
}

// Writes the formatted text. With no node the text is empty, so an empty file is written and TRUE
// returned, unlike SaveFile.
BOOL CJsonHandle::SaveToFile(const char* path, std::string& error) const {
    if (!WriteWholeFile(path, ToStdString(FALSE))) {
        error = std::string("Unable to save file '") + (path ? path : "") + "'";
        return FALSE;
    }
    return TRUE;
}

BOOL CJsonHandle::SaveFile(const char* path) const {
    return m_node && WriteWholeFile(path, ToStdString(FALSE)) ? TRUE : FALSE;
}

void CJsonHandle::DumpCounters(const char* title) {
    std::printf("--%s--\n", title ? title : "");
    std::printf("  ObjectAllocated: %u\n", ObjectAllocated);
    std::printf("  ObjectCount    : %d\n", ObjectCount);
    std::fflush(stdout);
}

// Each 3 bytes become 4 characters. Example: "Man" is 0x4D616E, whose 6-bit groups 19, 22, 5 and
// 46 give "TWFu". A final group of one or two bytes is padded with "=" to a full four characters.
std::string CJsonHandle::Base64Encode(const void* data, size_t size) {
    std::string text;
    if (!data || size == 0) return text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    text.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        unsigned group = static_cast<unsigned>(bytes[i]) << 16;
        if (i + 1 < size) group |= static_cast<unsigned>(bytes[i + 1]) << 8;
        if (i + 2 < size) group |= bytes[i + 2];
        text += kBase64Alphabet[(group >> 18) & 63];
        text += kBase64Alphabet[(group >> 12) & 63];
        text += i + 1 < size ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < size ? kBase64Alphabet[group & 63] : '=';
    }
    return text;
}

// Decodes whole groups of four characters and then erases them from text, leaving any trailing one
// to three characters in text. Their count goes to *leftover. Example: "TQ==" has padding 2 and
// yields the single byte 'M'. On a bad character it returns FALSE with out holding only part of
// the result and text unchanged.
BOOL CJsonHandle::Base64Decode(std::string& text, std::string& out, size_t* leftover) {
    out.clear();
    const size_t groups = text.size() / 4;
    for (size_t g = 0; g < groups; ++g) {
        const char* c = text.data() + g * 4;
        int v[4];
        for (int i = 0; i < 4; ++i) {
            v[i] = Base64Value(c[i]);
            if (v[i] < 0 && c[i] != '=') return FALSE;
        }
        // Padding only at the end of the last group, and never in its first two places.
        int padding = c[3] == '=' ? (c[2] == '=' ? 2 : 1) : 0;
        // "=" is allowed in the third place only when the fourth is "=" too, and only in the last
        // group. The first two places must be real characters.
        if (v[0] < 0 || v[1] < 0 || (c[2] == '=' && c[3] != '=') || (padding && g + 1 != groups)) return FALSE;
        unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12);
        if (padding < 2) bits |= static_cast<unsigned>(v[2]) << 6;
        if (padding < 1) bits |= static_cast<unsigned>(v[3]);
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(bits & 0xFF);
    }
    size_t rest = text.size() % 4;
    text.erase(0, groups * 4);
    if (leftover) *leftover = rest;
    return TRUE;
}
