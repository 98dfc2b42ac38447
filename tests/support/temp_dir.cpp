/*
 * Creates a uniquely named folder under the system temporary folder, which the destructor removes
 * with its contents.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/lumidex-test-XXXXXX";
    // mkdtemp replaces the X's in place, so base then holds the folder that was made.
    if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    m_path = base;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(const std::string& name) const {
    // A missing file gives an empty string.
    std::ifstream in(*this / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
