// The process-wide registry of the remote handles that the command protocol client obtained,
// each with two running digests of the bytes through it and, for compressed handles, its
// compression stream.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes.h"
#include "vchannel/md5hash.h"
#include "vchannel/zlib_stream.h"

struct VCHandleEntry {
    std::string handle;
    std::shared_ptr<md5hash_t> digestIn;   // bytes handed to the transfer step
    std::shared_ptr<md5hash_t> digestOut;  // bytes leaving the transfer step
    std::shared_ptr<CZlibStream> stream;   // compressed handles only

    bool IsEmpty() const { return handle.empty(); }
};

class VCHandleRegistry {
public:
    // An empty handle is refused (false). A handle already present replaces the stale entry:
    // the client reuses a text only once the old object is gone.
    static bool Add(const char* handle, int compressed);
    static int Remove(const char* handle, std::string& digestIn, std::string& digestOut);
    static VCHandleEntry Find(const char* handle);
    static ULONGLONG Count();
    static ULONGLONG PeakCount();
    static ULONGLONG TotalOpened();
};
