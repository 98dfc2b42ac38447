// CArray and CStringArray with the members the program calls. Indexes are ints; an index out of
// range on a read gives a default element, never an over-read.
#pragma once

#include <vector>

#include "platform/cstring.h"

template <typename T, typename ARG = const T&>
class CArray {
public:
    int GetSize() const { return static_cast<int>(m_v.size()); }
    int GetCount() const { return GetSize(); }
    int GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_v.empty(); }
    // A negative size empties the array; growing fills the new slots with default-constructed
    // elements.
    void SetSize(int n) { m_v.resize(n > 0 ? static_cast<size_t>(n) : 0); }

    // Returns the new element's index, e.g. 0 for the first Add.
    int Add(ARG item) {
        m_v.push_back(item);
        return GetSize() - 1;
    }
    // Returns a copy; an out-of-range index gives T() instead of failing, and SetAt ignores such
    // an index.
    T GetAt(int i) const { return Valid(i) ? m_v[static_cast<size_t>(i)] : T(); }
    void SetAt(int i, ARG item) {
        if (Valid(i)) m_v[static_cast<size_t>(i)] = item;
    }
    void SetAtGrow(int i, ARG item) {
        if (i < 0) return;
        // Growing fills any gap with defaults: SetAtGrow(5, x) on an empty array gives five T()
        // and then x.
        if (i >= GetSize()) SetSize(i + 1);
        m_v[static_cast<size_t>(i)] = item;
    }
    // Caller guarantees the index; checked in debug builds by the vector.
    T& ElementAt(int i) { return m_v.at(static_cast<size_t>(i)); }
    const T& ElementAt(int i) const { return m_v.at(static_cast<size_t>(i)); }
    // operator[] returns a reference through ElementAt, so unlike GetAt it gives no default
    // element for a bad index.
    T& operator[](int i) { return ElementAt(i); }
    const T& operator[](int i) const { return ElementAt(i); }

    void InsertAt(int i, ARG item, int count = 1) {
        if (i < 0 || count <= 0) return;
        // An index past the end first pads the array with defaults, so InsertAt(3, x) on a
        // one-element array gives two T() before x.
        if (i > GetSize()) SetSize(i);
        m_v.insert(m_v.begin() + i, static_cast<size_t>(count), item);
    }
    void RemoveAt(int i, int count = 1) {
        if (!Valid(i) || count <= 0) return;
        // The end of the range is clamped to the size, so RemoveAt(1, 10) on three elements
        // removes the last two.
        size_t end = std::min(m_v.size(), static_cast<size_t>(i) + static_cast<size_t>(count));
        m_v.erase(m_v.begin() + i, m_v.begin() + static_cast<std::ptrdiff_t>(end));
    }
    void RemoveAll() { m_v.clear(); }
    // Returns the index where the appended elements start.
    int Append(const CArray& other) {
        int first = GetSize();
        m_v.insert(m_v.end(), other.m_v.begin(), other.m_v.end());
        return first;
    }
    void Copy(const CArray& other) { m_v = other.m_v; }
    T* GetData() { return m_v.data(); }
    const T* GetData() const { return m_v.data(); }

    auto begin() { return m_v.begin(); }
    auto end() { return m_v.end(); }
    auto begin() const { return m_v.begin(); }
    auto end() const { return m_v.end(); }

private:
    bool Valid(int i) const { return i >= 0 && i < GetSize(); }
    std::vector<T> m_v;
};

class CStringArray : public CArray<CString, const char*> {
public:
    int Add(const char* s) { return CArray<CString, const char*>::Add(s); }
    // A CString is added through its text pointer, the same path as Add(const char*).
    int Add(const CString& s) { return CArray<CString, const char*>::Add(s.GetString()); }
    virtual ~CStringArray() = default;
};
