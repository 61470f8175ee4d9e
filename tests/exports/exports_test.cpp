// Each deliverable library in the build folder exports exactly its list: a name outside the list
// fails, and so does a listed name the library does not export, or a library that is not built.
#include "elf_symbols.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Deliverable {
    const char* file;
    const char* allowedList;
};

const Deliverable kDeliverables[] = {
    {"libKX_SDK64.so", "KX_SDK64.txt"},
    {"libZKR_TinyXML64.so", "ZKR_TinyXML64.txt"},
    {"libZKR_Imscribe64.so", "ZKR_Imscribe64.txt"},
    {"libKSJApi64.so", "KSJApi64.txt"},
    {"ZKR_USB64.so", "plugin.txt"},
    {"ZKR_DRN64.so", "plugin.txt"},
    {"ZKR_AVIProcess64.so", "ZKR_AVIProcess64.txt"},
};

fs::path BinDir() { return ZKR_BIN_DIR; }

std::vector<std::string> ReadAllowedList(const char* file)
{
    std::vector<std::string> names;
    std::ifstream in(fs::path(ZKR_EXPORT_LISTS_DIR) / file);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

// A C++ symbol is named by its demangled name without the parameter list, so that one line
// covers every overload and every constructor or destructor variant.
std::string EntityName(const std::string& symbol)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || demangled == nullptr) {
        return symbol;
    }
    const std::string text = demangled.get();
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            ++depth;
        } else if (text[i] == '>') {
            --depth;
        } else if (text[i] == '(' && depth == 0) {
            return text.substr(0, i);
        }
    }
    return text;
}

// An allowed line is a symbol, a C++ entity, or a class prefix ending in "::".
bool Allows(const std::string& line, const std::string& symbol, const std::string& entity)
{
    if (line == symbol || line == entity) {
        return true;
    }
    return line.size() > 2 && line.ends_with("::") && entity.starts_with(line);
}

// How a library's exports differ from its list: exported names no line allows, and lines no
// exported name matches.
struct ExportDifference {
    std::set<std::string> unexpected;
    std::vector<std::string> missing;
};

ExportDifference CompareWithList(const std::vector<std::string>& symbols, const std::vector<std::string>& allowed)
{
    ExportDifference difference;
    std::vector<bool> exported(allowed.size(), false);
    for (const std::string& symbol : symbols) {
        const std::string entity = EntityName(symbol);
        bool ok = false;
        for (size_t i = 0; i < allowed.size(); ++i) {
            if (Allows(allowed[i], symbol, entity)) {
                exported[i] = true;
                ok = true;
            }
        }
        if (!ok) {
            difference.unexpected.insert(entity == symbol ? symbol : symbol + " (" + entity + ")");
        }
    }
    for (size_t i = 0; i < allowed.size(); ++i) {
        if (!exported[i]) {
            difference.missing.push_back(allowed[i]);
        }
    }
    return difference;
}

std::string Lines(const auto& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += "\n  " + name;
    }
    return text;
}

class Exports : public testing::TestWithParam<Deliverable> {};

TEST_P(Exports, ExactlyTheAllowedList)
{
    const Deliverable& library = GetParam();
    const fs::path path = BinDir() / library.file;
    ASSERT_TRUE(fs::exists(path)) << library.file << " is not built";
    const auto allowed = ReadAllowedList(library.allowedList);
    ASSERT_FALSE(allowed.empty()) << library.allowedList;

    std::vector<std::string> symbols;
    std::string error;
    ASSERT_TRUE(ReadExportedSymbols(path, symbols, error)) << error;

    const ExportDifference difference = CompareWithList(symbols, allowed);
    EXPECT_TRUE(difference.unexpected.empty())
        << library.file << " exports names outside " << library.allowedList << ":" << Lines(difference.unexpected);
    EXPECT_TRUE(difference.missing.empty())
        << library.file << " does not export names of " << library.allowedList << ":" << Lines(difference.missing);
}

// The comparison on small symbol sets: a C name, a C++ entity standing for all its overloads, and a
// class prefix standing for all members.
TEST(ExportComparison, ExtraAndMissingNamesAreBothReported)
{
    struct Case {
        const char* what;
        std::vector<std::string> symbols;
        std::vector<std::string> allowed;
        std::set<std::string> unexpected;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"exact match", {"KX_DeviceScan", "_ZN3Foo3barEv", "_ZN3Foo3barEi"}, {"KX_DeviceScan", "Foo::bar"}, {}, {}},
        {"class prefix covers members", {"_ZN3Foo3barEv", "_ZN3Foo3bazEv"}, {"Foo::"}, {}, {}},
        {"extra C name", {"KX_DeviceScan", "Helper"}, {"KX_DeviceScan"}, {"Helper"}, {}},
        {"extra C++ name", {"_ZN3Baz1fEv"}, {"Foo::"}, {"_ZN3Baz1fEv (Baz::f)"}, {"Foo::"}},
        {"missing C name", {"KX_DeviceScan"}, {"KX_DeviceScan", "KX_DeviceOpen"}, {}, {"KX_DeviceOpen"}},
        {"missing entity", {"_ZN3Foo3barEv"}, {"Foo::bar", "Foo::baz"}, {}, {"Foo::baz"}},
        {"nothing exported", {}, {"ZKR_Load", "ZKR_UnLoad"}, {}, {"ZKR_Load", "ZKR_UnLoad"}},
    };
    for (const Case& c : cases) {
        const ExportDifference difference = CompareWithList(c.symbols, c.allowed);
        EXPECT_EQ(difference.unexpected, c.unexpected) << c.what;
        EXPECT_EQ(difference.missing, c.missing) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Exports, testing::ValuesIn(kDeliverables),
                         [](const testing::TestParamInfo<Deliverable>& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// The reader sees what binutils sees, so an empty result above means an empty table, not a
// reader that missed it.
TEST(ElfSymbols, AgreesWithNm)
{
    std::vector<fs::path> libraries;
    for (const Deliverable& library : kDeliverables) {
        if (fs::exists(BinDir() / library.file)) {
            libraries.push_back(BinDir() / library.file);
        }
    }
    // A library with many exports, of every kind the compiler produces.
    if (fs::exists(BinDir() / "libzkr_os.so")) {
        libraries.push_back(BinDir() / "libzkr_os.so");
    }
    if (libraries.empty() || std::system("nm --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nothing to compare against";
    }
    for (const fs::path& library : libraries) {
        const std::string command = "nm -D --defined-only --format=posix '" + library.string() + "'";
        std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
        ASSERT_NE(pipe, nullptr);
        std::multiset<std::string> expected;
        char line[4096];
        while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
            // "name type value size"; version nodes show as type A.
            const std::string text = line;
            const size_t blank = text.find(' ');
            ASSERT_NE(blank, std::string::npos) << text;
            const char type = text[blank + 1];
            if (type != 'A' && type != 'U' && (std::isupper(static_cast<unsigned char>(type)) || type == 'u')) {
                std::string name = text.substr(0, blank);
                // nm appends the version to versioned names.
                if (const size_t at = name.find('@'); at != std::string::npos) {
                    name.resize(at);
                }
                expected.insert(name);
            }
        }
        std::vector<std::string> symbols;
        std::string error;
        ASSERT_TRUE(ReadExportedSymbols(library, symbols, error)) << error;
        EXPECT_EQ(std::multiset<std::string>(symbols.begin(), symbols.end()), expected) << library;
    }
}

TEST(ElfSymbols, RefusesWhatIsNotElf)
{
    std::vector<std::string> symbols;
    std::string error;
    EXPECT_FALSE(ReadExportedSymbols(fs::path(ZKR_EXPORT_LISTS_DIR) / "plugin.txt", symbols, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ReadExportedSymbols(BinDir() / "no-such-library.so", symbols, error));
}

}  // namespace
