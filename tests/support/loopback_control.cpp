/*
 * Loads the named loopback library from the test program's own folder and drives it through its
 * exported control functions. Every setter looks its entry point up by name through Fn on each
 * call, so a missing function shows up as an exception in the test that needs it. The control
 * state is reset both when the object is made and before it lets go of the library.
 */
#include "support/loopback_control.h"

#include <unistd.h>

#include <stdexcept>

// readlink does not end the text with a NUL, so the path is built from the returned length, and a
// failure gives an empty string; "/x/tests/run" gives "/x/tests".
std::string LoopbackControl::ProgramFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

LoopbackControl::LoopbackControl(const std::string& file) {
    // A library that cannot be loaded throws rather than leaving a null handle that every later
    // call would use.
    m_module = LoadLibraryA((ProgramFolder() + "/" + file).c_str());
    if (!m_module) throw std::runtime_error("loopback library missing: " + file);
    Reset();
}

LoopbackControl::~LoopbackControl() {
    // The reset runs while this object's reference still keeps the library loaded, so nothing this
    // test set is left for the back ends to see afterwards.
    Reset();
    FreeLibrary(m_module);
}

template <typename F>
F LoopbackControl::Fn(const char* name) {
    // Throws instead of returning null, so a test never calls through an empty function pointer.
    auto f = reinterpret_cast<F>(GetProcAddress(m_module, name));
    if (!f) throw std::runtime_error(std::string("loopback control missing: ") + name);
    return f;
}

void LoopbackControl::Reset() { Fn<void (*)()>("LoopbackReset")(); }
void LoopbackControl::SetAnswer(int infoClass, const std::string& bytes) {
    Fn<void (*)(int, const void*, DWORD)>("LoopbackSetAnswer")(infoClass, bytes.data(),
                                                                static_cast<DWORD>(bytes.size()));
}
void LoopbackControl::SetText(int infoClass, const char* text) {
    Fn<void (*)(int, const char*)>("LoopbackSetTextAnswer")(infoClass, text);
}
void LoopbackControl::SetProtocol(WORD protocol) {
    // Sends the protocol as two bytes with the low byte first: 0x0102 becomes the bytes 0x02,
    // 0x01.
    SetAnswer(16, std::string{static_cast<char>(protocol & 0xFF), static_cast<char>(protocol >> 8)});
}
void LoopbackControl::FailClass(int infoClass, DWORD error) {
    Fn<void (*)(int, DWORD)>("LoopbackFailClass")(infoClass, error);
}
void LoopbackControl::Hide(const char* entry) { Fn<void (*)(const char*)>("LoopbackHideEntryPoint")(entry); }
void LoopbackControl::FailNext(const char* entry, DWORD error, int times) {
    Fn<void (*)(const char*, DWORD, int)>("LoopbackFailNext")(entry, error, times);
}
void LoopbackControl::ShortWrite(DWORD maxBytes, int times) {
    Fn<void (*)(DWORD, int)>("LoopbackShortWrite")(maxBytes, times);
}
void LoopbackControl::SetReadChunk(DWORD maxBytes) { Fn<void (*)(DWORD)>("LoopbackSetReadChunk")(maxBytes); }
void LoopbackControl::SetFrameGrace(DWORD milliseconds) {
    Fn<void (*)(DWORD)>("LoopbackSetFrameGrace")(milliseconds);
}
int LoopbackControl::Calls(const char* entry) { return Fn<int (*)(const char*)>("LoopbackCallCount")(entry); }
int LoopbackControl::OpenChannels() { return Fn<int (*)()>("LoopbackOpenChannels")(); }
