#pragma once

// The folders entries go into, opened below the extraction folder without following a link.

#include "unzip/module/Descriptor.h"
#include "unzip/module/EntryNames.h"
#include "unzip/module/Messages.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace UnzipModule
{

enum class FolderProblem { None, Link, NotFolder, Other };

// Opens (and creates) the folders below the root one part at a time, never following a link.
class FolderCache
{
public:
    explicit FolderCache(int root) : m_root(root) {}

    // The folder of the first count parts, made as needed when create is set; -1 with the problem
    // and the part it concerns when it can't be opened. The last one opened is kept.
    int Open(const Parts& parts, size_t count, bool create, FolderProblem& problem,
             std::string& detail);

private:
    int m_root;
    std::string m_key;
    Fd m_fd;
};

Message FolderMessage(FolderProblem problem, const std::string& name, const std::string& detail);
int32_t FolderStatus(FolderProblem problem);

// Makes the extraction folder and those above it, by path: it is the caller's own choice.
bool MakeFolders(const std::string& path);

} // namespace UnzipModule
