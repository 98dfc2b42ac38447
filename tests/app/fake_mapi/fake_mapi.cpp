// A mail library for the sender's tests: MAPISendMail writes down every field of the message it
// gets and answers the result a test chose. Built as libmapi32.so in a folder of its own.
#include <set>
#include <string>

#include "platform/mapi.h"

// Exports each marked function unmangled and visible from the shared library, so a lookup by name
// finds it.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Process-wide state shared by all the exports: the result MAPISendMail returns, its call count,
// the text of its last message, and the names reported as absent. FakeMapiReset restores all four.
ULONG g_result = SUCCESS_SUCCESS;
int g_calls = 0;
std::string g_record;
std::set<std::string> g_hidden;

// Texts are quoted, pointers are shown only as set or null, and numbers are decimal, so a record
// tells null apart from an empty string.
std::string Text(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
std::string Pointer(const void* p) { return p ? "set" : "null"; }
std::string Number(unsigned long long n) { return std::to_string(n); }

std::string Recip(const MapiRecipDesc& r) {
    return "recip class=" + Number(r.ulRecipClass) + " name=" + Text(r.lpszName) + " address=" +
           Text(r.lpszAddress) + " eid=" + Number(r.ulEIDSize) + "/" + Pointer(r.lpEntryID) +
           " reserved=" + Number(r.ulReserved) + "\n";
}

std::string File(const MapiFileDesc& f) {
    return "file position=" + Number(f.nPosition) + " path=" + Text(f.lpszPathName) + " name=" +
           Text(f.lpszFileName) + " type=" + Pointer(f.lpFileType) + " flags=" + Number(f.flFlags) +
           " reserved=" + Number(f.ulReserved) + "\n";
}

std::string Message(const MapiMessage& m) {
    std::string out = "subject=" + Text(m.lpszSubject) + " note=" + Text(m.lpszNoteText) + "\n";
    out += "type=" + Text(m.lpszMessageType) + " date=" + Text(m.lpszDateReceived) + " conversation=" +
           Text(m.lpszConversationID) + " flags=" + Number(m.flFlags) + " originator=" + Pointer(m.lpOriginator) +
           " reserved=" + Number(m.ulReserved) + "\n";
    out += "recips=" + Number(m.nRecipCount) + " list=" + Pointer(m.lpRecips) + "\n";
    // A list is walked only when its pointer is set, so a count without a list is recorded but
    // never read through.
    for (ULONG i = 0; m.lpRecips && i < m.nRecipCount; ++i) out += Recip(m.lpRecips[i]);
    out += "files=" + Number(m.nFileCount) + " list=" + Pointer(m.lpFiles) + "\n";
    for (ULONG i = 0; m.lpFiles && i < m.nFileCount; ++i) out += File(m.lpFiles[i]);
    return out;
}

}  // namespace

// Logon and logoff always fail.
FAKE_EXPORT ULONG MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS, ULONG, LPLHANDLE) { return MAPI_E_FAILURE; }
FAKE_EXPORT ULONG MAPILogoff(LHANDLE, ULONG_PTR, FLAGS, ULONG) { return MAPI_E_FAILURE; }

// Each call overwrites g_record, so only the last message is kept; a null message is recorded as
// such.
FAKE_EXPORT ULONG MAPISendMail(LHANDLE session, ULONG_PTR ui, lpMapiMessage message, FLAGS flags, ULONG reserved) {
    ++g_calls;
    g_record = "session=" + Number(session) + " ui=" + Number(ui) + " flags=" + Number(flags) +
               " reserved=" + Number(reserved) + "\n";
    g_record += message ? Message(*message) : "message=null\n";
    return g_result;
}

// Reports a name as present unless FakeMapiHide listed it.
FAKE_EXPORT int LumidexModuleHasProc(const char* name) { return g_hidden.count(name) == 0; }

FAKE_EXPORT void FakeMapiReset() {
    g_result = SUCCESS_SUCCESS;
    g_calls = 0;
    g_record.clear();
    g_hidden.clear();
}
FAKE_EXPORT void FakeMapiSetResult(ULONG result) { g_result = result; }
FAKE_EXPORT void FakeMapiHide(const char* name) { g_hidden.insert(name); }
FAKE_EXPORT int FakeMapiCalls() { return g_calls; }
// The pointer is valid only until the next MAPISendMail or FakeMapiReset changes g_record.
FAKE_EXPORT const char* FakeMapiRecord() { return g_record.c_str(); }
