// Records of the client commands beside files and pipes: the entries of the client's USB mount
// list, and the header list that the HTTP relay hands to the client.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

// One device of the client's USB mount list, read from "t0;t1;t2;i3;i4;t5;t6;t7". The client
// gives the fields their meaning; a missing field reads as an empty text or 0.
struct USBMountEntry {
    ULONGLONG reserved = 0;
    std::string text0;
    std::string text1;
    std::string text2;
    LONGLONG int3 = 0;
    LONGLONG int4 = 0;
    std::string text5;
    std::string text6;
    std::string text7;

    void Clear();
    // Starts from a cleared entry; fields past the eighth are ignored.
    void Parse(const std::string& entry);
};

// Ordered (key, value) pairs. Joined, each pair is key 0x02 value, the pairs separated by 0x01.
class HttpHeaders {
public:
    void Add(const std::string& key, const std::string& value) { m_pairs.emplace_back(key, value); }
    std::string Join() const;
    void ToString(std::string& out) const { out = Join(); }
    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return m_pairs; }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};
