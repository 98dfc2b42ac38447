// The parameter record of a scan the program starts itself (the scan button, app/scan_record): built
// from the protocol client's current parameters and the selected scanner's capabilities as the
// device reported them, with the dialog's list choices and the page-size settings. Whatever the
// device's model says, the resolution must be one the record already had or one of the model's
// listed resolutions, and the extents the page size at that resolution, held to 16 bits.
//
// Input: the current parameter record (86 bytes) and the model (582 bytes) as the device sends
// them, then the resolution list's selection (signed) and item data, the source list's selection
// (signed) and item data, the mode item data, and the settings' width and height (32 bits each).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/scan_record.h"
#include "scanner/records.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kChoices = 5 + 8;
    std::vector<uint8_t> in(data, data + size);
    in.resize(std::max(in.size(), scanner::ScanParameters::kSize + scanner::ScannerModel::kSize + kChoices), 0);
    scanner::ScanParameters current;
    scanner::ScannerModel model;
    Check(current.Read(in.data(), scanner::ScanParameters::kSize));
    Check(model.Read(in.data() + scanner::ScanParameters::kSize, scanner::ScannerModel::kSize));
    const uint8_t* c = in.data() + scanner::ScanParameters::kSize + scanner::ScannerModel::kSize;
    LaunchListChoices choices;
    choices.dpiSelection = static_cast<int8_t>(c[0]);
    choices.dpiData = c[1];
    choices.sourceSelection = static_cast<int8_t>(c[2]);
    choices.sourceData = c[3];
    choices.modeData = c[4];
    const DWORD width = U32(c + 5), height = U32(c + 9);

    const scanner::ScanParameters record = BuildLaunchRecord(current, model, choices, width, height, nullptr);
    const bool listed = std::find(model.dpi, model.dpi + std::max<size_t>(model.dpi_count, 1), record.dpi) !=
                        model.dpi + std::max<size_t>(model.dpi_count, 1);
    Check(choices.dpiSelection < 0 ? record.dpi == current.dpi : listed);
    const uint64_t w = (width == 0 || width > model.width) ? model.width : width;
    const uint64_t h = (height != 0 && height <= model.height) ? height : model.height;
    Check(record.x_extent == std::min<uint64_t>(w * record.dpi / 1000, 0xFFFF));
    Check(record.y_extent == std::min<uint64_t>(h * record.dpi / 1000, 0xFFFF));
    Check(record.x_pos == 0 && record.y_pos == 0 && record.pages_requested == 1);
    Check(std::equal(record.name, record.name + sizeof record.name, current.name));
    return 0;
}
