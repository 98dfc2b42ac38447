// Kernel object handles: every HANDLE the layer hands out (files, find searches, and whatever
// other parts of the layer register) names an object in one process-wide table, so that
// CloseHandle, ReadFile and WriteFile work on any of them and a stale or foreign value is
// refused with ERROR_INVALID_HANDLE instead of being dereferenced.
#pragma once

#include <memory>

#include "platform/wintypes.h"

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Reads and writes set the last error and return FALSE on failure. `overlapped`, when given,
    // carries an explicit file offset. The defaults refuse: the object is not a stream.
    virtual BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
    virtual BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
    virtual BOOL Flush();
    // Ends a call waiting on the object from another thread (CancelIoEx). The default has nothing
    // that waits: FALSE with ERROR_NOT_FOUND.
    virtual BOOL CancelIo();
    // Called once when the last handle to the object is closed.
    virtual BOOL Close() { return TRUE; }
    // Waits until the object is signalled: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the
    // last error set. The default refuses: the object cannot be waited on.
    virtual DWORD Wait(DWORD milliseconds);
};

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Registers an object and returns its new handle (never NULL nor INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or nullptr (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// As LookupHandle, for one kind of object only.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle);
// Removes the handle from the table and returns its object (nullptr when unknown).
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle);

BOOL CloseHandle(HANDLE handle);
// Makes a call waiting on the handle in another thread (a pipe's ConnectNamedPipe, ReadFile or
// WriteFile) fail with ERROR_OPERATION_ABORTED. Only whole-handle cancelling is offered:
// `overlapped` must be NULL. See platform/namedpipe.h for what a pipe does with a cancel that
// finds no call waiting.
BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped);
// Waits on any object that can be waited on (see KernelObject::Wait); INFINITE waits for ever.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

void SetInvalidHandleError();

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
    if (!object) SetInvalidHandleError();
    return object;
}
