/*
 * Gives a file or folder its system identity (volume or device plus index), compares and orders
 * identities, and spells one as a key. On Windows a handle opened with no access rights is asked
 * first for the 128-bit index and then for the 64-bit one; elsewhere stat or fstat supplies the
 * device and inode. Every identity read passes through Reported, where an installed filter may
 * rewrite it and an all-zero index becomes no identity. CreateNewFile answers CREATED even when
 * the new file's identity cannot be read.
 */
#include "Platform/FileId.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace _OS {

namespace {

// Atomic, so SetFileIdFilter may swap it while other threads read identities; null means no
// filter.
std::atomic<FILE_ID_FILTER> g_Filter{nullptr};

// The identity the system reported for the file at path, when it is one: a file system without
// file IDs reports an index of 0 for every file.
std::optional<FILE_ID> Reported(const std::filesystem::path& path, FILE_ID id) {
    if (const FILE_ID_FILTER filter = g_Filter.load())
        filter(path, id);
    // Checked after the filter, so a filter that zeroes both index halves makes the result empty.
    if (id.m_Index == 0 && id.m_IndexHigh == 0)
        return std::nullopt;
    return id;
}

}  // namespace

FILE_ID_FILTER SetFileIdFilter(FILE_ID_FILTER filter) {
    return g_Filter.exchange(filter);
}

// Volume, then upper index, then lower index: the same order as operator<, so a std::set of
// FILE_ID holds equal identities once.
bool FILE_ID::operator==(const FILE_ID& other) const {
    return std::tie(m_Volume, m_IndexHigh, m_Index) ==
           std::tie(other.m_Volume, other.m_IndexHigh, other.m_Index);
}

bool FILE_ID::operator<(const FILE_ID& other) const {
    return std::tie(m_Volume, m_IndexHigh, m_Index) <
           std::tie(other.m_Volume, other.m_IndexHigh, other.m_Index);
}

std::string FILE_ID::ToKey() const {
    char text[64];
    // Each field is at most 16 hex digits, so the text is at most 52 characters and fits the
    // buffer; volume 0x1f, upper 0 and index 0x2a give "<1f:0:2a>".
    std::snprintf(text, sizeof text, "<%llx:%llx:%llx>", static_cast<unsigned long long>(m_Volume),
                  static_cast<unsigned long long>(m_IndexHigh),
                  static_cast<unsigned long long>(m_Index));
    return text;
}

#ifdef _WIN32

namespace {

std::error_code LastError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// The identity of the file open on handle, opened by path, as FileIdOf gives it; the handle is
// closed.
std::optional<FILE_ID> IdOfHandle(HANDLE file, const std::filesystem::path& path,
                                  std::error_code& ec) {
    std::optional<FILE_ID> id;
    FILE_ID_INFO wide{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &wide, sizeof wide)) {
        FILE_ID result;
        result.m_Volume = wide.VolumeSerialNumber;
        // The identifier is read little-endian: byte 0 is the lowest byte of m_Index, bytes 8 to
        // 15 fill m_IndexHigh, so byte 1 of 0x02 adds 0x200.
        for (int i = 0; i < 8; ++i) {
            result.m_Index |= static_cast<uint64_t>(wide.FileId.Identifier[i]) << (8 * i);
            result.m_IndexHigh |= static_cast<uint64_t>(wide.FileId.Identifier[8 + i]) << (8 * i);
        }
        id = Reported(path, result);
    } else if (GetFileInformationByHandle(file, &info)) {
        // Systems and file systems without 128-bit indexes.
        FILE_ID result;
        result.m_Volume = info.dwVolumeSerialNumber;
        // The halves join into one 64-bit index with m_IndexHigh left 0: high 1 and low 5 give
        // 0x100000005.
        result.m_Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id = Reported(path, result);
    } else {
        ec = LastError();
    }
    // Closed on every path, failure included, so the caller must not close it again.
    CloseHandle(file);
    return id;
}

}  // namespace

std::optional<FILE_ID> FileIdOf(const std::filesystem::path& path, std::error_code& ec) {
    // Cleared first, so an identity-less success returns with ec clear.
    ec.clear();
    // No access asked: only the identity is read, whatever another program holds the file open
    // for. Backup semantics open folders too.
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return std::nullopt;
    }
    return IdOfHandle(file, path, ec);
}

NEW_FILE CreateNewFile(const std::filesystem::path& path, std::optional<FILE_ID>& id) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Both codes mean an entry of that name exists; any other failure is FAILED.
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NEW_FILE::EXISTS
                                                                           : NEW_FILE::FAILED;
    }
    std::error_code ec;
    // The result stays CREATED whatever happens here: the file now exists, and an unreadable
    // identity only leaves id empty.
    id = IdOfHandle(file, path, ec);
    return NEW_FILE::CREATED;
}

bool IsLink(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = LastError();
        return false;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

#else

std::optional<FILE_ID> FileIdOf(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    struct stat info {};
    // stat follows links, so the identity is that of the target.
    if (::stat(path.c_str(), &info) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    FILE_ID id;
    id.m_Volume = static_cast<uint64_t>(info.st_dev);
    id.m_Index = static_cast<uint64_t>(info.st_ino);
    return Reported(path, id);
}

NEW_FILE CreateNewFile(const std::filesystem::path& path, std::optional<FILE_ID>& id) {
    // O_EXCL with O_CREAT fails with EEXIST when any entry has the name, a dangling link included;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? NEW_FILE::EXISTS : NEW_FILE::FAILED;
    struct stat info {};
    // fstat reads the file just created through its descriptor, not whatever the name opens later.
    const bool read = ::fstat(fd, &info) == 0;
    ::close(fd);
    // Reset first, so a failed fstat leaves no identity from before.
    id.reset();
    if (read) {
        FILE_ID made;
        made.m_Volume = static_cast<uint64_t>(info.st_dev);
        made.m_Index = static_cast<uint64_t>(info.st_ino);
        id = Reported(path, made);
    }
    return NEW_FILE::CREATED;
}

bool IsLink(const std::filesystem::path& path, std::error_code& ec) {
    // symlink_status reads the entry itself without following it.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

#endif

}  // namespace _OS
