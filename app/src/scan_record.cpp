/*
 * Builds the scan parameters for a launch-list scan from the current record, the scanner model and
 * the list's choices. BuildLaunchRecord copies the current record and takes resolution, source and
 * mode from the choices or from the model through the helpers above it. It always resets
 * brightness and contrast to the model's defaults, sizes the scan area from the requested page
 * clamped to the scanner's, and starts at the origin with one page.
 */
#include "app/scan_record.h"

#include <algorithm>

#include "logging/logger.h"

using scanner::ScannerModel;
using scanner::ScanParameters;

namespace {

// The largest value a WORD holds; extents are clamped to it so the narrowing cast cannot wrap.
constexpr ULONGLONG kMaxExtent = 0xFFFF;

// True when every bit of bits is also set in flags; zero bits is always true.
bool AllBitsIn(unsigned bits, unsigned flags) { return (bits & flags) == bits; }

}  // namespace

WORD LaunchResolution(const ScannerModel& model, const LaunchListChoices& choices, WORD current) {
    if (choices.dpiSelection < 0) return current;
    // dpi_count never exceeds the table (the model reader clamps it), so both lookups stay inside.
    const size_t count = std::min<size_t>(model.dpi_count, scanner::kMaxDpi);
    // A chosen entry inside the table wins, then the model's default index, then the first entry.
    if (choices.dpiData < count) return model.dpi[choices.dpiData];
    if (model.dpi_index < count) return model.dpi[model.dpi_index];
    return model.dpi[0];
}

BYTE AutomaticSource(const ScannerModel& model, BYTE current) {
    // Keeps the model's default when current holds every source the model lists; otherwise the
    // first of flatbed, feeder, duplex set in current.
    if (current != 0 && AllBitsIn(model.source_flags, current)) return model.source_default;
    if (current & scanner::kSourceFlatbed) return scanner::kSourceFlatbed;
    if (current & scanner::kSourceFeeder) return scanner::kSourceFeeder;
    if (current & scanner::kSourceDuplex) return scanner::kSourceDuplex;
    return model.source_default;
}

BYTE AutomaticMode(const ScannerModel& model) {
    // The default is kept only when nonzero and all its bits are supported modes; otherwise color,
    // then gray.
    if (model.mode_default != 0 && AllBitsIn(model.mode_default, model.mode_flags)) return model.mode_default;
    if (model.mode_flags & scanner::kModeColor) return scanner::kModeColor;
    if (model.mode_flags & scanner::kModeGray) return scanner::kModeGray;
    return model.mode_default;
}

WORD PageExtent(ULONGLONG thousandths, WORD dpi) {
    // Worked in 64 bits so the product cannot overflow: 8500 at 300 dpi gives 2550 dots; 40000 at
    // 2400 gives 96000, clamped to 65535.
    return static_cast<WORD>(std::min(thousandths * dpi / 1000, kMaxExtent));
}

ScanParameters BuildLaunchRecord(const ScanParameters& current, const ScannerModel& model,
                                 const LaunchListChoices& choices, DWORD width, DWORD height, CLogger* logger) {
    ScanParameters record = current;
    record.dpi = LaunchResolution(model, choices, record.dpi);
    if (choices.sourceSelection < 0 || choices.sourceData == 0) record.source = AutomaticSource(model, record.source);
    if (choices.modeData == 0) record.mode = AutomaticMode(model);
    record.brightness = model.brightness_default;
    record.contrast = model.contrast_default;

    if (logger) {
        logger->TraceF("Launch Scan: width=%hu, height=%hu", static_cast<unsigned short>(width),
                       static_cast<unsigned short>(height));
        logger->TraceF("Launch Scan Scanner: width=%hu, height=%hu", model.width, model.height);
    }
    // A zero or oversized request falls back to the scanner's full size; h uses the same rule
    // written the other way round.
    ULONGLONG w = (width == 0 || width > model.width) ? model.width : width;
    ULONGLONG h = (height != 0 && height <= model.height) ? height : model.height;
    record.x_extent = PageExtent(w, record.dpi);
    record.y_extent = PageExtent(h, record.dpi);
    if (logger) logger->TraceF("Launch Scan: XExtent=%hu, YExtentt=%hu", record.x_extent, record.y_extent);

    record.x_pos = 0;
    record.y_pos = 0;
    record.pages_requested = 1;
    return record;
}
