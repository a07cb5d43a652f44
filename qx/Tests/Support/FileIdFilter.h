#pragma once

#include <filesystem>

#include "Platform/FileId.h"

namespace SUPPORT {

// Feeds every file identity the system reports through filter while it lives.
struct FILTERED_FILE_IDS {
    explicit FILTERED_FILE_IDS(_OS::FILE_ID_FILTER filter)
        : m_Before(_OS::SetFileIdFilter(filter)) {}
    ~FILTERED_FILE_IDS() { _OS::SetFileIdFilter(m_Before); }
    FILTERED_FILE_IDS(const FILTERED_FILE_IDS&) = delete;
    FILTERED_FILE_IDS& operator=(const FILTERED_FILE_IDS&) = delete;

private:
    _OS::FILE_ID_FILTER m_Before;
};

// What a file system without file IDs reports for every file: its volume and an index of 0.
inline void NoFileIndex(const std::filesystem::path&, _OS::FILE_ID& id) {
    id.m_IndexHigh = 0;
    id.m_Index = 0;
}

}  // namespace SUPPORT
