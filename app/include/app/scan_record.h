// The parameter record of a scan started with the scan button: the protocol client's current
// parameters, completed from the selected scanner's capabilities, the dialog's lists and the page
// size of the settings. Kept apart from the dialog so the rules can be checked on their own.
#pragma once

#include "platform/wintypes.h"
#include "scanner/records.h"

class CLogger;

// What the rules read of the dialog's resolution, source and mode lists.
struct LaunchListChoices {
    int dpiSelection = -1;       // -1: nothing selected
    DWORD_PTR dpiData = 0;       // the selected resolution item's data
    int sourceSelection = -1;    // -1: nothing selected
    DWORD_PTR sourceData = 0;    // the selected source item's data
    DWORD_PTR modeData = 0;      // item data of the mode selection, of item 0 when none
};

// The resolution for a list choice: an item below the model's count names its entry; the
// "Automatic" item (and any other) takes the scanner's default entry.
WORD LaunchResolution(const scanner::ScannerModel& model, const LaunchListChoices& choices, WORD current);
// The source when the list says Automatic, from the client's current source.
BYTE AutomaticSource(const scanner::ScannerModel& model, BYTE current);
// The mode when the list says Automatic.
BYTE AutomaticMode(const scanner::ScannerModel& model);
// One extent in pixels: thousandths of an inch at `dpi`, worked out in 64 bits and held to the
// 16 bits of the record.
WORD PageExtent(ULONGLONG thousandths, WORD dpi);

// The whole record: `current` is the client's parameters, `width` and `height` the page-size
// settings in thousandths of an inch. Logs the sizes at TRACE when a logger is given.
scanner::ScanParameters BuildLaunchRecord(const scanner::ScanParameters& current, const scanner::ScannerModel& model,
                                          const LaunchListChoices& choices, DWORD width, DWORD height,
                                          CLogger* logger);
