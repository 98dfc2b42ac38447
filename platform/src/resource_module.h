// The in-memory form of a module's resources, shared by the own-module table and PE files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace platform_resources {

// A resource type or name: a text or a 16-bit number.
struct ResName {
    bool isText = false;
    WORD id = 0;
    std::string text;
};

struct Record {
    ResName type;
    ResName name;
    WORD language = 0;
    const BYTE* data = nullptr;  // never null, even for an empty resource
    DWORD size = 0;
};

struct Module {
    std::vector<BYTE> image;  // the file's bytes for a PE module; never resized once parsed
    std::vector<std::unique_ptr<Record>> records;
};

// Parses the resource directory of a PE image held in module.image, filling module.records.
// Every offset is checked against the file; FALSE for anything malformed.
bool ParsePeResources(Module& module);

}  // namespace platform_resources
