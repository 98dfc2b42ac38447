// Test access to one loopback channel library's control functions. Holds its own reference on the
// library, so that what a test sets survives the back ends unloading and reloading it.
#pragma once

#include <string>

#include "platform/dynlib.h"
#include "platform/wintypes.h"

class LoopbackControl {
public:
    // file: "libwtsapi32.so", "libwfapi64.so" or "libvdp_rdpvcbridge.so", taken from the test
    // program's own folder. Resets the library's control state.
    explicit LoopbackControl(const std::string& file);
    ~LoopbackControl();
    LoopbackControl(const LoopbackControl&) = delete;
    LoopbackControl& operator=(const LoopbackControl&) = delete;

    static std::string ProgramFolder();

    void Reset();
    void SetAnswer(int infoClass, const std::string& bytes);
    void SetText(int infoClass, const char* text);
    void SetProtocol(WORD protocol);
    void FailClass(int infoClass, DWORD error);
    void Hide(const char* entry);
    void FailNext(const char* entry, DWORD error, int times = 1);
    void ShortWrite(DWORD maxBytes, int times = 1);
    void SetReadChunk(DWORD maxBytes);
    // How long the rest of a frame that has begun may take to arrive (the library's default: 1 s).
    void SetFrameGrace(DWORD milliseconds);
    int Calls(const char* entry);
    int OpenChannels();

private:
    template <typename F>
    F Fn(const char* name);
    HMODULE m_module = nullptr;
};
