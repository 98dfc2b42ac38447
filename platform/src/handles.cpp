/*
 * Keeps the table that turns HANDLE values into shared KernelObjects, under one mutex.
 * RegisterHandle hands out a fresh value per object, LookupHandle gives callers a shared
 * reference, and CloseHandle takes the entry out before closing the object. The KernelObject base
 * methods fail with a Win32 error, so an object that lacks an operation reports it the Windows
 * way.
 */
#include "platform/handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/winerror.h"

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handle values only grow, so a closed handle is never confused with a newer object.
    uintptr_t next = 0x1000;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives every static destructor
    return *table;
}

}  // namespace

// Default for objects that cannot be read: nothing transferred and ERROR_INVALID_FUNCTION; Write
// and Flush below do the same.
BOOL KernelObject::Read(void*, DWORD, DWORD* done, OVERLAPPED*) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL KernelObject::Write(const void*, DWORD, DWORD* done, OVERLAPPED*) {
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL KernelObject::Flush() {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL KernelObject::CancelIo() {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

void SetInvalidHandleError() {
    SetLastError(ERROR_INVALID_HANDLE);
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    // Values go 0x1000, 0x1004, 0x1008 and so on, so every handle is a nonzero multiple of four.
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleTable& t = Table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        // The caller gets its own shared reference, so the object stays alive even if another
        // thread closes the handle meanwhile.
        if (it != t.objects.end()) return it->second;
    }
    SetInvalidHandleError();
    return nullptr;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return nullptr;
    auto object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

BOOL CloseHandle(HANDLE handle) {
    // The entry leaves the table first, so Close runs without the lock held and a second
    // CloseHandle on the same value fails with ERROR_INVALID_HANDLE.
    auto object = UnregisterHandle(handle);
    if (!object) {
        SetInvalidHandleError();
        return FALSE;
    }
    return object->Close();
}

BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
    // Cancelling one particular request always reports ERROR_NOT_FOUND; only a whole-handle cancel
    // reaches the object.
    if (overlapped) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    auto object = LookupHandle(handle);
    return object ? object->CancelIo() : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = LookupHandle(handle);
    return object ? object->Wait(milliseconds) : WAIT_FAILED;
}
