// What a test program makes outside its build folder, and its removal: the shared-memory device
// tables named after the program's own (ZKR_SHM_NAME, and that name with a suffix for the child
// programs it starts) and the folders that ZKR_TEST_SCRATCH lists. The program that ctest started
// removes them when its tests end, passed or failed; processes it forks or starts never do.
#pragma once

#include <string>

namespace zkr::test {

// A device-table name of this program's own for a child program it starts: ZKR_SHM_NAME with
// ".<suffix>" appended, so that it is removed with the program's.
std::string ChildShmName(const std::string& suffix);

} // namespace zkr::test
