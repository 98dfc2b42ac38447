// The record side of the scanner protocol client: setters of the scan parameters, and the two
// helpers on scanner models.
#include <algorithm>
#include <vector>

#include "logging/log_level.h"
#include "platform/log_text.h"
#include "scanner/virtualchannel.h"

using scanner::ScannerModel;

// The log reads the stored field back rather than the argument, so it shows what SetTextField
// actually kept in the fixed-size buffer.
void CVirtualChannel::SetName(const char* name) {
    scanner::SetTextField(m_params.name, sizeof m_params.name, name);
    Log(LOGLEVEL_DEBUG, "SetName : %s", LogText(m_params.name).c_str());
}

void CVirtualChannel::SetDPI(WORD dpi) {
    m_params.dpi = dpi;
    Log(LOGLEVEL_DEBUG, "Set DPI : %d", dpi);
}

void CVirtualChannel::SetPagesRequested(WORD pages) {
    m_params.pages_requested = pages;
    Log(LOGLEVEL_DEBUG, "Set Pages Requested : %d", pages);
}

// A flatbed takes one page, so choosing it resets pages_requested to 1. A later SetPagesRequested
// call still overrides this, so the order of the setters matters. Sources other than flatbed are
// stored without a log line.
void CVirtualChannel::SetSource(BYTE source) {
    m_params.source = source;
    if (source == scanner::kSourceFlatbed) {
        m_params.pages_requested = 1;
        Log(LOGLEVEL_DEBUG, "We use flat. Set pages_requested = 1");
    }
}

void CVirtualChannel::SetMode(BYTE mode) {
    m_params.mode = mode;
    Log(LOGLEVEL_DEBUG, "Set Mode : %d", mode);
}

// Maps the caller's choice to a file type: 0 is JPEG, 1 is PNG and 2 is raw. Any other value,
// negative ones included, falls back to JPEG with a warning.
void CVirtualChannel::SetType(int choice) {
    switch (choice) {
    case 0:
        m_params.type = scanner::kTypeJpeg;
        break;
    case 1:
        m_params.type = scanner::kTypePng;
        break;
    case 2:
        m_params.type = scanner::kTypeRaw;
        break;
    default:
        Log(LOGLEVEL_WARN, "Type Unkown. Set default type");
        m_params.type = scanner::kTypeJpeg;
        break;
    }
}

void CVirtualChannel::SetTLPos(WORD x, WORD y) {
    m_params.x_pos = x;
    m_params.y_pos = y;
    Log(LOGLEVEL_DEBUG, "Set TLPos. XPox XPos : %d, YPos : %d", x, y);
}

void CVirtualChannel::SetExtentPos(WORD x, WORD y) {
    m_params.x_extent = x;
    m_params.y_extent = y;
    Log(LOGLEVEL_DEBUG, "Set ExtentPos. XExtent : %d, YExtent : %d", x, y);
}

void CVirtualChannel::SetPageSize(BYTE code) {
    m_params.page_size = code;
    Log(LOGLEVEL_DEBUG, "Set PageSize : %d", code);
}

void CVirtualChannel::SetBrightness(short value) {
    m_params.brightness = value;
    Log(LOGLEVEL_DEBUG, "Set Brightness : %d", value);
}

void CVirtualChannel::SetContrast(short value) {
    m_params.contrast = value;
    Log(LOGLEVEL_DEBUG, "Set Contrast : %d", value);
}

// Writes the same compression field as SetCompression, so whichever of the two runs last decides
// the value.
void CVirtualChannel::SetJPegQuality(BYTE quality) {
    m_params.compression = quality;
    Log(LOGLEVEL_DEBUG, "Set JPegQuality : %d", quality);
}

void CVirtualChannel::SetCompression(BYTE compression) {
    m_params.compression = compression;
    Log(LOGLEVEL_DEBUG, "Set Compression : %d", compression);
}

// Drops every resolution below 100 and reads at most kMaxDpi entries. If the first two kept values
// are not ascending, it reverses the whole list. The rest of the array is zero-filled, and
// dpi_index is moved to the selected value's new slot, or to 0 if that value was dropped. For
// example, {600, 300, 50, 150} with index 1 keeps 600, 300 and 150, reverses them to 150, 300,
// 600, and the index stays 1 (300) with a count of 3.
void CVirtualChannel::NormalizeDpiList(ScannerModel& model) {
    const size_t count = std::min<size_t>(model.dpi_count, scanner::kMaxDpi);
    std::vector<std::pair<uint16_t, size_t>> kept;  // value, former index
    for (size_t i = 0; i < count; ++i)
        if (model.dpi[i] >= 100) kept.emplace_back(model.dpi[i], i);
    if (kept.size() >= 2 && !(kept[0].first < kept[1].first)) std::reverse(kept.begin(), kept.end());
    uint8_t index = 0;
    for (size_t i = 0; i < scanner::kMaxDpi; ++i) {
        model.dpi[i] = i < kept.size() ? kept[i].first : 0;
        // Compares against the entry's index before filtering, since dpi_index still refers to the
        // unfiltered array at this point.
        if (i < kept.size() && kept[i].second == model.dpi_index) index = static_cast<uint8_t>(i);
    }
    model.dpi_index = index;
    model.dpi_count = static_cast<uint8_t>(kept.size());
}

void CVirtualChannel::DumpScanner(const ScannerModel& model, FILE* out) {
    using scanner::TextField;
    std::fprintf(out, "########## DUMP SCANNER START ##########\n");
    std::fprintf(out, "Name   : %s\n", TextField(model.name, sizeof model.name).c_str());
    std::fprintf(out, "Driver : %s\n", TextField(model.driver, sizeof model.driver).c_str());
    std::fprintf(out, "Vendor : %s\n", TextField(model.vendor, sizeof model.vendor).c_str());
    std::fprintf(out, "Model  : %s\n", TextField(model.model, sizeof model.model).c_str());
    std::fprintf(out, "Type   : %s\n", TextField(model.type, sizeof model.type).c_str());
    std::fprintf(out, "|-\\ Options\n");
    std::fprintf(out, "  |- Resolution : %d\n", model.resolution);
    std::fprintf(out, "  |  nb dpi = %d\n", model.dpi_count);
    std::fprintf(out, "  |  ");
    // Clamps the count so that a dpi_count larger than the array never reads past it.
    const size_t count = std::min<size_t>(model.dpi_count, scanner::kMaxDpi);
    for (size_t i = 0; i < count; ++i) {
        if (i) std::fprintf(out, ", ");
        // The selected resolution is printed in brackets, so the current choice stands out in the
        // list.
        if (i == model.dpi_index) std::fprintf(out, "[ %hu ]", model.dpi[i]);
        else std::fprintf(out, "%hu", model.dpi[i]);
    }
    std::fprintf(out, "\n");
    std::fprintf(out, "  |- Mode : %d", model.mode);
    bool any = false;
    if (model.mode_flags & scanner::kModeGray) {
        std::fprintf(out, " GrayScale");
        any = true;
    }
    // The separator before "Color" is only written when "GrayScale" was printed first.
    if (model.mode_flags & scanner::kModeColor) std::fprintf(out, any ? " | Color" : " Color");
    std::fprintf(out, "\n");
    std::fprintf(out, "  |- Source : %d ", model.source);
    bool flat = (model.source_flags & scanner::kSourceFlatbed) != 0;
    if (flat) std::fprintf(out, "FlatBed");
    // "ADF" gets a leading separator only when "FlatBed" came before it.
    if (model.source_flags & scanner::kSourceFeeder) std::fprintf(out, flat ? " | ADF" : "ADF");
    if (model.source_flags & scanner::kSourceDuplex) std::fprintf(out, " | ADF Duplex");
    std::fprintf(out, "\n");
    std::fprintf(out, "##########  DUMP SCANNER END  ##########\n");
}
