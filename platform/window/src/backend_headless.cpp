// The headless back-end: a window is its in-memory surface and nothing else; input comes from
// the test hooks.
#include "backend.h"

namespace zkr::window::detail {
namespace {

class Headless final : public Backend {
public:
    testing::BackendKind Kind() const override { return testing::BackendKind::kHeadless; }
    bool Create(const std::shared_ptr<WindowRecord>&, uint64_t, const std::string&) override { return true; }
    void Destroy(WindowRecord&) override {}
    void Move(WindowRecord&, Rect, bool) override {}
    void Present(WindowRecord&, Rect) override {}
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
