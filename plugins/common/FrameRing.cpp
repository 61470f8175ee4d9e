// The frame ring's one allocation.
#include "FrameRing.h"

#include <cstddef>
#include <new>

namespace zkr::plugin {

bool FrameRing::Allocate(uint64_t slotBytes)
{
    // Cleared first, so after a failure Fits refuses every frame of one byte or more.
    m_nSlotBytes = 0;
    if (slotBytes == 0 || slotBytes > SIZE_MAX)
        return false;
    for (auto& slot : m_slots) {
        slot.reset(new (std::nothrow) uint8_t[size_t(slotBytes)]);
        if (!slot) {
            // Slots allocated before the failing one are released too, so the ring is never partly
            // filled.
            for (auto& other : m_slots)
                other.reset();
            return false;
        }
    }
    m_nSlotBytes = slotBytes;
    return true;
}

} // namespace zkr::plugin
