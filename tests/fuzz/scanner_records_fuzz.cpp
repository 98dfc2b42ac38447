// The records a device's scanner program sends (scanner list entries, a scanner's capabilities,
// the scan status) and the scan parameters a data source passes on, as raw bytes. Each record is
// read, written back and read again: the second reading must give the same image, texts must end
// within their fields and a capability's resolution list must stay within its 16 slots, also after
// the session tidies it up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "scanner/records.h"
#include "scanner/virtualchannel.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool Terminated(const char* field, size_t width) { return std::memchr(field, '\0', width) != nullptr; }

// Read, write, read again, write again: both images are the same. The first image is the bytes
// read but for the offsets in `changeable` (the last byte of each text field, which becomes the
// terminator of a full field, and a clamped count).
template <class Record>
Record RoundTrip(const uint8_t* data, size_t size, std::initializer_list<size_t> changeable) {
    Record first;
    bool read = first.Read(data, size);
    Check(read == (size >= Record::kSize));
    uint8_t image[Record::kSize];
    first.Write(image);
    if (read)
        for (size_t i = 0; i < Record::kSize; ++i)
            if (image[i] != data[i])
                Check(std::find(changeable.begin(), changeable.end(), i) != changeable.end());
    Record second;
    Check(second.Read(image, sizeof image));
    uint8_t again[Record::kSize];
    second.Write(again);
    Check(std::memcmp(image, again, sizeof image) == 0);
    return first;
}

void CheckModel(scanner::ScannerModel model) {
    Check(Terminated(model.name, sizeof model.name) && Terminated(model.vendor, sizeof model.vendor) &&
          Terminated(model.model, sizeof model.model) && Terminated(model.type, sizeof model.type) &&
          Terminated(model.driver, sizeof model.driver));
    Check(model.dpi_count <= scanner::kMaxDpi);
    const scanner::ScannerModel before = model;
    static FILE* sink = std::fopen("/dev/null", "w");
    if (sink) CVirtualChannel::DumpScanner(model, sink);
    CVirtualChannel::NormalizeDpiList(model);
    Check(model.dpi_count <= scanner::kMaxDpi);
    Check(model.dpi_index == 0 || model.dpi_index < model.dpi_count);
    // Kept: each resolution of 100 and up, once, in the order read or in reverse; the rest zero.
    size_t kept = 0;
    for (size_t i = 0; i < before.dpi_count; ++i) kept += before.dpi[i] >= 100;
    Check(model.dpi_count == kept);
    for (size_t i = 0; i < scanner::kMaxDpi; ++i) Check(i < kept ? model.dpi[i] >= 100 : model.dpi[i] == 0);
    bool forward = true, backward = true;
    for (size_t i = 0, k = 0; i < before.dpi_count; ++i) {
        if (before.dpi[i] < 100) continue;
        forward = forward && model.dpi[k] == before.dpi[i];
        backward = backward && model.dpi[kept - 1 - k] == before.dpi[i];
        ++k;
    }
    Check(forward || backward);
    // The default moves with its resolution when that one is kept.
    if (before.dpi_index < before.dpi_count && before.dpi[before.dpi_index] >= 100)
        Check(model.dpi[model.dpi_index] == before.dpi[before.dpi_index]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the record, the rest is its image as the peer sent it.
    const uint8_t kind = data[0] % 5;
    ++data;
    --size;
    switch (kind) {
    case 0: {
        auto entry = RoundTrip<scanner::ScannerEntry>(data, size, {63, 127, 191});
        Check(Terminated(entry.name, sizeof entry.name) && Terminated(entry.vendor, sizeof entry.vendor) &&
              Terminated(entry.model, sizeof entry.model));
        Check(entry.DisplayName().size() <= 2 * 63 + 1);
        break;
    }
    case 1:
        CheckModel(RoundTrip<scanner::ScannerModel>(data, size, {63, 127, 191, 255, 511, 522}));
        break;
    case 2: {
        auto status = RoundTrip<scanner::ScanStatus>(data, size, {130});
        Check(Terminated(status.filename, sizeof status.filename));
        Check(status.IsBusy() + status.IsFailed() + status.IsFinished() == 1);
        break;
    }
    case 3: {
        auto params = RoundTrip<scanner::ScanParameters>(data, size, {63});
        Check(Terminated(params.name, sizeof params.name));
        break;
    }
    default: {
        scanner::ScanState state;
        if (state.Read(data, size)) {
            uint8_t image[scanner::ScanState::kSize];
            state.Write(image);
            Check(std::memcmp(image, data, sizeof image) == 0);
        }
        break;
    }
    }
    return 0;
}
