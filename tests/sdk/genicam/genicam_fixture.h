// Where the fake outside SDK's variants live, and pointing SVS_SDK_BIN_64 at one of them.
#pragma once

#include <stdlib.h>

#include <string>

#include "fake_svs.h"

inline std::string FakeFolder(const char* variant) { return std::string(FAKE_SVS_DIR) + "/" + variant; }
inline std::string FakePath(const char* variant) { return FakeFolder(variant) + "/SVGenSDK64.so"; }
inline void UseFake(const char* variant) { setenv("SVS_SDK_BIN_64", FakeFolder(variant).c_str(), 1); }
inline void UseNoFake() { unsetenv("SVS_SDK_BIN_64"); }
