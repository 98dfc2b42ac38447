// The device's answers to the transfers of the command protocol client: a whole-file copy
// (GetFile, plain or compressed: open, size, the chunked units, times, close), one unit read from
// a file, pipe, registry value or client buffer, a chunked write, and a copy to the device
// (PutFile), each answered with the frames of the fuzz input.
//
// Input: byte 0 picks the transfer, byte 1 the timing (see WithClient), byte 2 bit 0 compression;
// then the frames (vchan_peer.h).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "vchannel/md5hash.h"
#include "vchan_peer.h"

using namespace vchanfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Peer& peer = ThePeer();
    Input in(data, size);
    const uint8_t op = in.Byte() % 5;
    const uint8_t timing = in.Byte();
    const int compressed = in.Byte() & 1;
    const std::vector<std::string> frames = ReadFrames(in);
    const std::string local = peer.Dir() / "copy.bin";
    WithClient(peer, timing, frames, [&](CKorVChanApi& api) {
        switch (op) {
        case 0: {
            std::string error, digest;
            int ok = api.GetFile("C:\\data\\scan.pdf", local.c_str(), compressed, 0, error, &digest);
            // A failed copy leaves no file behind; a good one says nothing went wrong.
            bool present = GetFileAttributesA(local.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!ok && present) __builtin_trap();
            if (ok && (!present || !error.empty())) __builtin_trap();
            // The digest the copy reports is the one of the file it wrote.
            if (ok) {
                std::string bytes = peer.Dir().Read("copy.bin"), written;
                MD5Hex(bytes.data(), static_cast<UINT>(bytes.size()), written);
                if (written != digest) __builtin_trap();
            }
            DeleteFileA(local.c_str());
            break;
        }
        case 1: {
            // A unit read on a handle the client holds, by each of the read commands.
            static const WORD kCommands[] = {VC_FILEREAD, VC_PIPEREAD, VC_REGGETVALUE, VC_BUFREAD};
            WORD command = kCommands[timing >> 3 & 3];
            VCHandleRegistry::Add("F10000001", compressed);
            BYTE* block = nullptr;
            ULONGLONG got = 0;
            int end = 0;
            int ok = api._ReadData("F10000001", command, "fuzz", &block, &got, &end, 1);
            if (!ok && (block || got)) __builtin_trap();
            if (ok && got && block[got] != 0) __builtin_trap();
            std::free(block);
            std::string a, b;
            VCHandleRegistry::Remove("F10000001", a, b);
            break;
        }
        case 2: {
            // A chunked write: the client's replies to each chunk decide.
            VCHandleRegistry::Add("F10000002", compressed);
            std::string bytes(3100 + (timing >> 3) * 7, 'w');
            api.WriteFile("F10000002", bytes.data(), bytes.size());
            if (compressed) api.WriteFile("F10000002", bytes.data(), 0);
            std::string a, b;
            VCHandleRegistry::Remove("F10000002", a, b);
            break;
        }
        case 3: {
            // Handle and time queries on their own.
            ULONGLONG remoteSize = 0;
            SYSTEMTIME c, a, w;
            std::string handle;
            if (api.OpenFile("C:\\data\\scan.pdf", compressed, handle)) {
                api.GetFileSize(handle.c_str(), &remoteSize);
                api.GetFileTime(handle.c_str(), &c, &a, &w);
                api.CloseFile(handle.c_str());
            }
            break;
        }
        case 4: {
            // A whole-file copy to the device: its answers to create, the chunks, the times,
            // close and the final existence check.
            peer.Dir().Write("source.bin", std::string(4000, 's'));
            std::string error, digest;
            int ok = api.PutFile((peer.Dir() / "source.bin").c_str(), "C:\\data\\up.bin", compressed, 0, error,
                                 &digest);
            if (ok && !error.empty()) __builtin_trap();
            break;
        }
        }
    });
    return 0;
}
