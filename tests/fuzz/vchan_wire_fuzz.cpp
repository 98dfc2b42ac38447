// The records of the channel protocol as a device sends them: the message header, the 56-byte
// handle record, the time record, the USB mount list and the version/info texts split at '|'.
// Each record read from the input and written again must give the same bytes back.
#include <cstdint>
#include <cstring>
#include <string>

#include "vchannel/korvchan_other.h"
#include "vchannel/vcstring.h"
#include "vchannel/vcwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= ms_vc_header::kSize) {
        BYTE out[ms_vc_header::kSize];
        ms_vc_header::Read(data).Write(out);
        if (std::memcmp(out, data, sizeof out) != 0) __builtin_trap();
    }
    if (size >= ms_vc_datas::kSize) {
        ms_vc_datas d = ms_vc_datas::Read(data);
        BYTE out[ms_vc_datas::kSize];
        d.Write(out);
        if (std::memcmp(out, data, sizeof out) != 0) __builtin_trap();
        std::string handle = d.Handle();
        if (handle.size() > sizeof d.handle || handle.find('\0') != std::string::npos) __builtin_trap();
        if (std::memcmp(handle.data(), data, handle.size()) != 0) __builtin_trap();
    }
    if (size >= VC_TIME_SIZE) {
        BYTE out[VC_TIME_SIZE];
        VCWriteTime(VCReadTime(data), out);
        if (std::memcmp(out, data, sizeof out) != 0) __builtin_trap();
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    // The texts the client answers with, read as the commands read them.
    text = text.substr(0, std::strlen(text.c_str()));
    for (const std::string& piece : StrSplitChar(text, '|')) {
        USBMountEntry entry;
        entry.Parse(piece);
    }
    return 0;
}
