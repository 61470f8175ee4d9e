// The INI reader: case-insensitive sections and keys, defaults, bounded strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zkr/ini/ini_file.h"

// Writes one file holding the awkward forms, then reads it back through ReadInt and ReadString.
TEST(IniFile, ReadsValuesByCaseInsensitiveNamesWithDefaults)
{
    const std::string path = std::string(std::getenv("ZKR_TEST_WORK") ? std::getenv("ZKR_TEST_WORK") : "/tmp") + "/font.ini";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first read. HEIGHT=99 in the earlier section must not hide the 20 in TextFont.
    std::ofstream(path) << "; fonts\n[other]\nHEIGHT=99\n[TextFont]\n txtconfig = 1 \nHeight=20\nFONTSTR=\"DejaVu Serif\"\n"
                        << "WIDTH=abc\nLONG=" << std::string(400, 'z') << "\n";
    EXPECT_EQ(zkr::ini::ReadInt(path, "TEXTFONT", "TXTCONFIG", 0), 1);
    EXPECT_EQ(zkr::ini::ReadInt(path, "TEXTFONT", "HEIGHT", 16), 20);
    // A key that is present but not a number gives 0; the default 12 is only for a missing key.
    EXPECT_EQ(zkr::ini::ReadInt(path, "TEXTFONT", "WIDTH", 12), 0);
    EXPECT_EQ(zkr::ini::ReadInt(path, "TEXTFONT", "FONTWEIGHT", 700), 700);
    EXPECT_EQ(zkr::ini::ReadString(path, "textfont", "fontstr", "Arial", 249), "DejaVu Serif");
    // 400 characters are cut to the limit of 249.
    EXPECT_EQ(zkr::ini::ReadString(path, "TEXTFONT", "LONG", "", 249).size(), 249u);
    EXPECT_EQ(zkr::ini::ReadInt(path + ".missing", "TEXTFONT", "HEIGHT", 16), 16);
    EXPECT_EQ(zkr::ini::ReadString(path + ".missing", "TEXTFONT", "FONTSTR", "Arial", 249), "Arial");
}
