// Files of the demo object path: folders, whole files written at once,
// little- and big-endian integers, and zip archives of stored entries.
//
// Threads: plain functions without shared state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelora::testserver::demo {

// Makes the folder and any missing parents; throws std::runtime_error.
void makeFolder(const std::string& path);
// Throws std::runtime_error when the file cannot be written.
void writeFile(const std::string& path, const std::string& bytes);

// A digest of every file below the folder, names and contents (16 hex
// digits): equal for equal trees wherever they lie. Throws
// std::runtime_error when a file cannot be read.
std::string folderDigest(const std::string& folder);

void put16(std::string& out, uint32_t v);
void put32(std::string& out, uint32_t v);
void put32be(std::string& out, uint32_t v);

using ZipEntries = std::vector<std::pair<std::string, std::string>>;
// A zip archive of stored (uncompressed) entries, in the order given.
std::string zipStored(const ZipEntries& entries);

} // namespace quelora::testserver::demo
