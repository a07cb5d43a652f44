#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace _OS {

// Deeper than any folder tree a person makes; only a tree that never ends reaches it.
constexpr size_t kMaxWalkDepth = 64;
// More folders than any tree of formats holds. Without identities, two links that the system
// shows as plain folders make a tree that doubles at each level: the depth bound alone would
// leave it 2^64 folders.
constexpr size_t kMaxWalkFolders = 10000;

// Hands every entry below folder to visit, depth first, in the order the file system lists
// each folder, descending into a subfolder where it is met. Links (on Windows every reparse
// point, junctions included) are handed over but never entered, no folder is entered twice
// by its identity, however it is reached, and nothing deeper than kMaxWalkDepth below folder is
// listed, and no more than kMaxWalkFolders folders are entered (folder itself among them): those
// bounds alone stop a loop of folders the system gives no identity. A folder that cannot be
// listed is logged and skipped, and so is the first folder a bound keeps out; the walk goes on.
void WalkFolder(const std::filesystem::path& folder,
                const std::function<void(const std::filesystem::directory_entry&)>& visit);

}  // namespace _OS
