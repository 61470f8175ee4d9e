// A program whose threads keep logging while it ends: main returns (or calls exit) and the log
// manager is destroyed under them. Argument: the log folder; "exit" as a second argument ends
// through exit instead of a return from main. Exit status 0 when it ended.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "LogManager.h"
#include "ZKR_Log4z.h"

namespace {

// Never deleted: the threads use it to the program's last moment.
CZKR_Log4z* g_log = nullptr;
std::atomic<unsigned> g_lines{0};

void Logger(int id)
{
    for (unsigned i = 0;; ++i) {
        g_log->Log(2, "thread %d line %u", id, i);
        g_lines.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    g_log = new CZKR_Log4z("ZKR_TEST", "END");
    g_log->m_bTrace = 0;
    zkr::log::LogManager::Instance().SetPath(g_log->m_nLoggerId, argv[1]);
    for (int t = 0; t < 4; ++t)
        std::thread(Logger, t).detach();
    while (g_lines.load() < 2000)
        std::this_thread::yield();
    if (argc > 2 && std::strcmp(argv[2], "exit") == 0)
        std::exit(0);
    return 0;
}
