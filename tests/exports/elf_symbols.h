// Reads the names a shared library exports from its dynamic symbol table, without binutils.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The defined, global or weak, visible symbols of the library's dynamic symbol table, version
// node names left out. On a file that is not a readable 64-bit little-endian ELF object, returns
// false and says why in `error`.
bool ReadExportedSymbols(const std::filesystem::path& library, std::vector<std::string>& symbols, std::string& error);
