// Builds small Windows PE images holding given resources, as a linker would lay them out, so that
// tests can read real-looking modules and damage them at known places.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeResource {
    std::string type;       // empty: the numeric type typeId
    uint16_t typeId = 0;
    std::string name;       // empty: the numeric name nameId
    uint16_t nameId = 0;
    uint16_t language = 0x409;
    std::string data;
};

struct PeImage {
    std::string bytes;
    // File offsets of interesting places, for tests that damage them.
    size_t peHeader = 0;        // the "PE\0\0" signature
    size_t optionalHeader = 0;
    size_t sectionTable = 0;
    size_t resourceSection = 0; // raw data of the resource section (root directory)
    size_t firstDataEntry = 0;  // the first IMAGE_RESOURCE_DATA_ENTRY
};

// Resources are grouped by type, then name, in the order given (give text types first, as a
// linker sorts them, when the order matters to the test).
PeImage BuildPeImage(const std::vector<PeResource>& resources, bool pe32plus = false);
