// A device object's ring of frame buffers: eight slots of one size, allocated once before the
// threads that fill them start and released with the object, so no frame costs an allocation.
#pragma once

#include <cstdint>
#include <memory>

namespace zkr::plugin {

inline constexpr int kRingSlots = 8;

class FrameRing {
public:
    // Allocates every slot with `slotBytes` bytes; false, with nothing held, when memory lacks.
    bool Allocate(uint64_t slotBytes);
    uint8_t* Slot(int slot) const { return m_slots[slot].get(); }
    uint64_t SlotBytes() const { return m_nSlotBytes; }
    // Whether a frame of `bytes` fits a slot.
    bool Fits(uint64_t bytes) const { return bytes <= m_nSlotBytes; }

private:
    std::unique_ptr<uint8_t[]> m_slots[kRingSlots];
    uint64_t m_nSlotBytes = 0;
};

} // namespace zkr::plugin
