// Dynamic symbol table reader for 64-bit little-endian ELF files. Every offset read from the file
// is checked against the file's size, so a truncated or foreign file gives an error, not a crash.
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

namespace {

// Holds the whole file in memory and checks the range on each access. Read returns copies, but a
// view from Text points into m_bytes and must not outlive the image, so callers that keep a name
// copy it into a std::string.
class ElfImage {
public:
    explicit ElfImage(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}

    template <typename T>
    std::optional<T> Read(uint64_t offset) const
    {
        // Comparing the remaining bytes avoids computing offset + sizeof(T), which could wrap for
        // a huge offset. In a 100-byte file a 64-byte T is readable at offset 36 (64 bytes left)
        // but not at 37.
        if (offset > m_bytes.size() || m_bytes.size() - offset < sizeof(T)) {
            return std::nullopt;
        }
        T value;
        // Copied rather than cast, because an offset taken from the file need not be aligned for
        // T.
        std::memcpy(&value, m_bytes.data() + offset, sizeof(T));
        return value;
    }

    // The NUL-terminated text at `offset` of a string table, bounded by that table.
    std::optional<std::string_view> Text(const Elf64_Shdr& table, uint64_t offset) const
    {
        // Once these tests pass, the table lies inside the file and at least one byte of it
        // follows `offset`, so the search below has a valid, non-empty range.
        if (table.sh_offset > m_bytes.size() || m_bytes.size() - table.sh_offset < table.sh_size
            || offset >= table.sh_size) {
            return std::nullopt;
        }
        const char* begin = m_bytes.data() + table.sh_offset + offset;
        const void* end = std::memchr(begin, '\0', table.sh_size - offset);
        if (end == nullptr) {
            return std::nullopt;
        }
        return std::string_view(begin, static_cast<const char*>(end) - begin);
    }

private:
    std::vector<char> m_bytes;
};

// The names of the version nodes the library defines: the linker adds an absolute symbol for each.
std::set<std::string, std::less<>> VersionNames(const ElfImage& elf, const std::vector<Elf64_Shdr>& sections)
{
    // The transparent std::less<> lets the symbol loop look up a string_view without building a
    // string.
    std::set<std::string, std::less<>> names;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_GNU_verdef || section.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        uint64_t offset = section.sh_offset;
        // sh_info holds the number of entries; the bound also stops a looping chain.
        for (uint64_t n = 0; n < section.sh_info; ++n) {
            const auto def = elf.Read<Elf64_Verdef>(offset);
            if (!def) {
                break;
            }
            // vd_aux counts from the start of its own entry. Only the first auxiliary record is
            // read, since it names the version itself and later ones name its parents. An
            // unreadable name is skipped and the walk goes on.
            if (const auto aux = elf.Read<Elf64_Verdaux>(offset + def->vd_aux)) {
                if (const auto name = elf.Text(strings, aux->vda_name)) {
                    names.emplace(*name);
                }
            }
            if (def->vd_next == 0) {
                break;
            }
            // vd_next is relative too: an entry at 0x400 with vd_next 28 leads to 0x41C.
            offset += def->vd_next;
        }
    }
    return names;
}

}  // namespace

bool ReadExportedSymbols(const std::filesystem::path& library, std::vector<std::string>& symbols, std::string& error)
{
    // A failure further down can leave part of the names here, so the list counts only when the
    // result is true.
    symbols.clear();
    std::ifstream file(library, std::ios::binary);
    if (!file) {
        error = "cannot open " + library.string();
        return false;
    }
    const ElfImage elf(std::vector<char>(std::istreambuf_iterator<char>(file), {}));

    const auto header = elf.Read<Elf64_Ehdr>(0);
    // The entry size must match because the loop below steps by sizeof(Elf64_Shdr). Testing
    // `header` first keeps a file shorter than the header from being dereferenced.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_ident[EI_DATA] != ELFDATA2LSB || header->e_shentsize != sizeof(Elf64_Shdr)) {
        error = library.string() + " is not a 64-bit little-endian ELF file";
        return false;
    }
    std::vector<Elf64_Shdr> sections;
    for (uint16_t i = 0; i < header->e_shnum; ++i) {
        const auto section = elf.Read<Elf64_Shdr>(header->e_shoff + uint64_t{i} * sizeof(Elf64_Shdr));
        if (!section) {
            error = library.string() + ": section table runs past the end of the file";
            return false;
        }
        sections.push_back(*section);
    }

    const auto versions = VersionNames(elf, sections);
    // Tells a library with an empty table, which succeeds with no names, from one without any
    // table, which fails.
    bool found = false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) {
            continue;
        }
        found = true;
        if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym)) {
            error = library.string() + ": malformed dynamic symbol table";
            return false;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        // Entry 0 is the reserved null symbol.
        for (uint64_t i = 1; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
            // With 24-byte entries, an sh_size of 72 gives indexes 1 and 2, read 24 and 48 bytes
            // into the section.
            const auto symbol = elf.Read<Elf64_Sym>(section.sh_offset + i * sizeof(Elf64_Sym));
            if (!symbol) {
                error = library.string() + ": dynamic symbol table runs past the end of the file";
                return false;
            }
            const unsigned bind = ELF64_ST_BIND(symbol->st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol->st_other);
            // Drops imports, local symbols, and hidden or internal ones. An st_info of 0x12 has
            // binding 1, STB_GLOBAL, and stays.
            if (symbol->st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)
                || (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
                continue;
            }
            const auto name = elf.Text(strings, symbol->st_name);
            if (!name) {
                error = library.string() + ": symbol name outside its string table";
                return false;
            }
            // Both conditions matter: an absolute symbol with another name is kept, and so is a
            // function that merely shares a version's name.
            if (symbol->st_shndx == SHN_ABS && versions.count(*name) != 0) {
                continue;
            }
            // Duplicates stay, so a name defined under two versions appears twice, as the multiset
            // comparison with nm expects.
            symbols.emplace_back(*name);
        }
    }
    if (!found) {
        error = library.string() + " has no dynamic symbol table";
        return false;
    }
    return true;
}
