#include "Platform/FolderWalk.h"

#include <set>
#include <string>
#include <utility>
#include <system_error>

#include <spdlog/fmt/fmt.h>

#include "Platform/FileId.h"
#include "Platform/Log.h"
#include "Platform/Text.h"

namespace fs = std::filesystem;

namespace _OS {

namespace {

using VISIT = std::function<void(const fs::directory_entry&)>;

void CannotList(const fs::path& folder, const std::string& why) {
    _LOG::Error(fmt::format("Cannot list '{}': {}", PathToUtf8(folder), why));
}

struct WALK {
    const VISIT& m_Visit;
    std::set<FILE_ID> m_Entered;
    size_t m_Folders = 0;
    bool m_Refused = false;
};

void Walk(const fs::path& folder, size_t depth, WALK& walk) {
    std::error_code ec;
    const std::optional<FILE_ID> id = FileIdOf(folder, ec);
    if (ec) {
        CannotList(folder, ec.message());
        return;
    }
    // A folder the system gives no identity is entered as often as it is met: only the bounds
    // end a loop of such folders.
    if (id && !walk.m_Entered.insert(*id).second)
        return;
    if (walk.m_Folders == kMaxWalkFolders) {
        // Once: past the bound, every folder still met is refused alike.
        if (!std::exchange(walk.m_Refused, true))
            CannotList(folder, "too many folders");
        return;
    }
    ++walk.m_Folders;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        CannotList(folder, ec.message());
        return;
    }
    for (const fs::directory_iterator end; it != end;) {
        const fs::directory_entry entry = *it;
        walk.m_Visit(entry);
        std::error_code typeEc;
        if (entry.is_directory(typeEc) && !IsLink(entry.path(), typeEc) && !typeEc) {
            if (depth < kMaxWalkDepth)
                Walk(entry.path(), depth + 1, walk);
            else
                CannotList(entry.path(), "too deep");
        }
        it.increment(ec);
        if (ec) {
            CannotList(folder, ec.message());
            return;
        }
    }
}

}  // namespace

void WalkFolder(const fs::path& folder, const VISIT& visit) {
    WALK walk{visit, {}, 0, false};
    Walk(folder, 1, walk);
}

}  // namespace _OS
