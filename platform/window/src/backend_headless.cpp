// The headless back-end: a window is its in-memory surface and nothing else; input comes from
// the test hooks.
#include "backend.h"

namespace zkr::window::detail {
namespace {

// Never destroyed, like the back-end: windows may still be painted while the process ends.
std::mutex& g_hookMutex = *new std::mutex;
std::shared_ptr<const std::function<void(WindowHandle)>>& g_presentHook =
    *new std::shared_ptr<const std::function<void(WindowHandle)>>;

class Headless final : public Backend {
public:
    testing::BackendKind Kind() const override { return testing::BackendKind::kHeadless; }
    bool Create(const std::shared_ptr<WindowRecord>&, uint64_t, const std::string&) override { return true; }
    void Destroy(WindowRecord&) override {}
    void Move(WindowRecord&, Rect, bool) override {}
    void Present(WindowRecord& window, Rect) override
    {
        std::shared_ptr<const std::function<void(WindowHandle)>> hook;
        {
            std::lock_guard lock(g_hookMutex);
            hook = g_presentHook;
        }
        if (hook)
            (*hook)(window.handle);
    }
    void SetCursor(WindowRecord&, Cursor) override {}
    bool ParentRect(uint64_t, Rect*) override { return false; }
    int TrackMenu(WindowRecord&, const Menu&, int32_t, int32_t) override { return -1; }
};

} // namespace

Backend& HeadlessBackend()
{
    // Never destroyed: frame callbacks of devices a program leaves open may still paint while it ends.
    static Headless* backend = new Headless;
    return *backend;
}

} // namespace zkr::window::detail

namespace zkr::window::testing {

void SetPresentHook(std::function<void(WindowHandle window)> hook)
{
    auto kept = hook ? std::make_shared<const std::function<void(WindowHandle)>>(std::move(hook)) : nullptr;
    std::lock_guard lock(detail::g_hookMutex);
    detail::g_presentHook = std::move(kept);
}

} // namespace zkr::window::testing
