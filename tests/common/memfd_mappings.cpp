// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "memfd_mappings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tavrin_test {

// Finds this process's memfd mappings by searching the text of /proc/self/maps, and the count and
// address queries build on that list. The space after a given name ends the match, so "ab" does
// not also find "abc".
std::vector<std::string> memfd_mappings(const char* name)
{
    // The kernel writes a memfd's path as "/memfd:NAME (deleted)".
    const std::string path = name ? std::string("/memfd:") + name + " " : std::string("/memfd:");
    std::vector<std::string> found;
    FILE* maps = fopen("/proc/self/maps", "re");
    char line[512];
    // If the file cannot be opened, the result is empty, the same as having no mappings.
    while (maps && fgets(line, sizeof(line), maps))
        if (strstr(line, path.c_str()))
            found.emplace_back(line);
    if (maps)
        fclose(maps);
    return found;
}

int memfd_mapping_count(const char* name)
{
    return static_cast<int>(memfd_mappings(name).size());
}

bool is_mapped(const void* addr, const char* name)
{
    const auto a = reinterpret_cast<uintptr_t>(addr);
    for (const std::string& line : memfd_mappings(name)) {
        unsigned long long start, end;
        // The end address is exclusive: for 1000-2000, 1fff is inside and 2000 is not.
        if (sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2 && a >= start && a < end)
            return true;
    }
    return false;
}

} // namespace tavrin_test
