// The device's answers to the command protocol client's other commands: version and info texts,
// existence flags, client buffers, INI parameters, the client's log level, drives, USB mounts,
// the clipboard and the HTTP relay (request record, then the response read in units), each
// answered with the frames of the fuzz input.
//
// Input: byte 0 picks the command, byte 1 the timing (see WithClient); then the frames
// (vchan_peer.h).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vchan_peer.h"

using namespace vchanfuzz;

namespace {


void Commands(CKorVChanApi& api, uint8_t op) {
    std::string text, extra;
    int n = 0;
    switch (op % 14) {
    case 0: {
        int type = 0;
        api.GetKorClientVersion(text, &extra, &type);
        break;
    }
    case 1:
        api.GetKorClientInfo(&n, text);
        break;
    case 2:
        api.IsFileExist("C:\\data\\scan.pdf", &n);
        api.IsDirectoryExist("C:\\data", &n);
        break;
    case 3: {
        api.ListBuf(text);
        std::string handle;
        if (api.AllocBuf("MyBuf", op & 16, handle)) {
            ULONGLONG size = 0, pos = 0;
            api.SizeBuf(handle.c_str(), &size, &pos);
            api.TellBuf(handle.c_str(), &pos);
            api.SeekBuf(handle.c_str(), -5, 1, &pos);
            api.FreeBuf(handle.c_str());
        }
        break;
    }
    case 4:
        api.GetClientIniParameter("ScanFolder", text);
        api.SetClientIniParameter("ScanFolder", "C:\\scans");
        break;
    case 5:
        api.GetClientLogLevel(text);
        api.SleepWithReply(1, text);
        api.GetDataBuffers(text);
        break;
    case 6: {
        BYTE drives[CKorVChanApi::kDriveBlockSize];
        api.EnumDrives(drives);
        break;
    }
    case 7: {
        std::vector<USBMountEntry> list;
        api.USBMountEnum(1, list);
        api.USBUnmount(1, "E:");
        break;
    }
    case 8:
        api.SendClipboardBuffer(op & 16, "clipboard text");
        break;
    case 9: {
        HttpHeaders headers;
        headers.Add("Accept", "application/json");
        api.GETHttpRest("https://scanner.local/api/status", headers, text);
        break;
    }
    case 10: {
        HttpHeaders headers;
        api.POSTHttpRest("https://scanner.local/api/jobs", headers, op & 16, "{\"pages\":2}", text);
        break;
    }
    case 11:
        api.ExecuteCommand("notepad.exe", "readme.txt");
        api.ExecuteCommandEx("notepad.exe", "readme.txt", "C:\\", 1, 0);
        break;
    case 12: {
        std::string handle;
        if (api.OpenRegistry(CKorVChanApi::HKEY_LOCAL_MACHINE_ROOT, "SOFTWARE\\Scan", "Folder", op & 16, handle))
            api.CloseRegistry(handle.c_str());
        if (api.OpenPipeRDOnly("scanpipe", op & 16, handle)) api.ClosePipe(handle.c_str());
        break;
    }
    case 13:
        api.DeleteFileA("C:\\data\\old.pdf");
        api.CreateDirectoryA("C:\\data\\new");
        api.RemoveDirectoryA("C:\\data\\new");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Peer& peer = ThePeer();
    Input in(data, size);
    const uint8_t op = in.Byte();
    const uint8_t timing = in.Byte();
    const std::vector<std::string> frames = ReadFrames(in);
    WithClient(peer, timing, frames, [&](CKorVChanApi& api) { Commands(api, op); });
    return 0;
}
