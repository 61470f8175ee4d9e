// A fake device plug-in: a device object that records every operation with its arguments and
// answers the codes the test chose; ZKR_Load can succeed, return null, throw or block. Built in
// variants that lack ZKR_Load (FAKE_WITHOUT_LOAD) or ZKR_UnLoad (FAKE_WITHOUT_UNLOAD).
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "FakeControl.h"

namespace {

// Gives a pointer the integer form in which Control::Record keeps arguments.
uint64_t P(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// Counts this library's mappings, so tests see when the SDK has really unloaded it.
struct ImageCounter {
    // Runs as the library is loaded, and the destructor as it is unloaded. The count itself lives
    // in the control's library, so it can still be read afterwards.
    ImageCounter() { ++fake::Get().loadedImages; }
    ~ImageCounter() { --fake::Get().loadedImages; }
} g_imageCounter;

// The overrides share one pattern: fill the out-values the test prepared, note the parameter item
// where there is one, then let Answer record the call and pick the result code by slot number.
// Out-values are written whatever code is returned, so a test can combine an error with data.
class FakeDevice final : public CZKRSPECIALDEVICE {
public:
    FakeDevice(uint8_t listIndex, void* record, SdkDeviceState* state)
        : m_listIndex(listIndex), m_record(record), m_state(state)
    {
        ++fake::Get().liveDevices;
    }
    ~FakeDevice() { --fake::Get().liveDevices; }

    RESULT_CODE GetGlobalIndex(uint32_t* pIndex) override
    {
        fake::Control& c = fake::Get();
        // Recorded before the index is written. The override is 64 bits wide so that -1 can mean
        // "none" beside the whole uint32_t range; without it the index is the first byte of the
        // record given to ZKR_Load.
        c.Record(0, P(pIndex));
        *pIndex = c.globalIndexOverride >= 0 ? uint32_t(c.globalIndexOverride) : *static_cast<uint8_t*>(m_record);
        return c.results[0];
    }
    RESULT_CODE ContinueFrameCaptureStart() override { return Answer(1); }
    RESULT_CODE ContinueFrameCaptureStop() override { return Answer(2); }
    RESULT_CODE ParamSetValue(PARAM_ITEM* item, const void* value, uint32_t type) override
    {
        fake::Control& c = fake::Get();
        int32_t v = 0;
        // Only integer sets are stored. For other types, or a null item or value, v stays 0 and
        // the call is still noted and recorded.
        if (item && value && type == VALUE_INT) {
            std::memcpy(&v, value, sizeof v);
            // The lock ends with this block because NoteParam and Record take the same
            // non-recursive mutex; holding it on would deadlock.
            std::lock_guard lock(c.mutex);
            c.paramValue[item->lParamID] = v;
        }
        NoteParam(3, item, v);
        return Answer(3, P(item), P(value), type);
    }
    RESULT_CODE ParamGetValue(PARAM_ITEM* item, void* value, uint32_t type) override
    {
        fake::Control& c = fake::Get();
        if (c.pixelFormat && item && item->lParamID == 0x1122 && type == VALUE_INT)
            std::memcpy(value, &c.pixelFormat, sizeof c.pixelFormat);
        // Runs after the pixel format was written, so a value listed in paramValue for the same
        // identifier wins. An identifier that is not listed leaves the caller's value as it was.
        if (item && value && type == VALUE_INT) {
            std::lock_guard lock(c.mutex);
            if (const auto found = c.paramValue.find(item->lParamID); found != c.paramValue.end())
                std::memcpy(value, &found->second, sizeof found->second);
        }
        NoteParam(4, item);
        return Answer(4, P(item), P(value), type);
    }
    RESULT_CODE ParamGetRange(PARAM_ITEM* item, int32_t* min, int32_t* max) override
    {
        fake::Control& c = fake::Get();
        // Both ends are written or neither.
        if (min && max) {
            *min = c.rangeMin;
            *max = c.rangeMax;
        }
        NoteParam(5, item);
        return Answer(5, P(item), P(min), P(max));
    }
    RESULT_CODE ParamGetClass(PARAM_ITEM* item, uint32_t* cls) override
    {
        WriteListed(fake::Get().paramClass, item, cls);
        NoteParam(6, item);
        return Answer(6, P(item), P(cls));
    }
    RESULT_CODE ParamGetValid(PARAM_ITEM* item, uint32_t* valid) override
    {
        WriteListed(fake::Get().paramValid, item, valid);
        NoteParam(7, item);
        return Answer(7, P(item), P(valid));
    }
    RESULT_CODE ParamGetDescription(PARAM_ITEM* item, char* text) override
    {
        NoteParam(8, item);
        return Answer(8, P(item), P(text));
    }
    RESULT_CODE ParamGetUnit(PARAM_ITEM* item, char* text) override
    {
        NoteParam(9, item);
        return Answer(9, P(item), P(text));
    }
    RESULT_CODE ParamGetInfo(PARAM_ITEM* item, PARAM_ENUM_INFO* info) override
    {
        // Hands out the shared block itself, not a copy: it outlives this device, and a later
        // change by the test shows through the pointer.
        if (info)
            info->pEnum = &fake::Get().enumBlock;
        NoteParam(10, item);
        return Answer(10, P(item), P(info));
    }
    RESULT_CODE ParamGetEntrys(PARAM_ITEM* item, uint32_t* count) override
    {
        if (count)
            *count = fake::Get().entryCount;
        NoteParam(11, item);
        return Answer(11, P(item), P(count));
    }
    RESULT_CODE CaptureSingleFrame(FrameInfo* frame, int32_t mode, uint32_t timeoutMs, uint32_t wait) override
    {
        fake::Control& c = fake::Get();
        // Without prepared pixels the frame stays untouched, and the call is still recorded and
        // answered.
        if (!c.pixels.empty() && frame) {
            // The fields are copied one by one instead of assigning the whole FrameInfo, which
            // would replace the caller's Buffer pointer with the one in the prepared frame.
            uint8_t* buffer = frame->Buffer;
            const FrameInfo given = c.frame;
            frame->FrameNumber = given.FrameNumber;
            frame->Width = given.Width;
            frame->Height = given.Height;
            frame->Bits = given.Bits;
            frame->PixType = given.PixType;
            // A prepared Size of 0 means the real amount: 12 prepared bytes are reported as 12.
            // The copy below takes pixels.size() bytes whatever Size says, so the caller's buffer
            // must hold that many.
            frame->Size = given.Size ? given.Size : uint32_t(c.pixels.size());
            if (buffer)
                std::memcpy(buffer, c.pixels.data(), c.pixels.size());
            else
                frame->Buffer = c.pixels.data(); // no buffer given: the device's own
        }
        // The mode passes through uint32_t so that a negative one is not sign-extended: -1 is
        // recorded as 0xFFFFFFFF.
        return Answer(12, P(frame), uint64_t(uint32_t(mode)), timeoutMs, wait);
    }
    RESULT_CODE SingleFrameWaitCompleteEvent(uint32_t timeoutMs) override { return Answer(13, timeoutMs); }
    RESULT_CODE DataBufSend(uint32_t port, uint8_t* data, uint32_t length) override
    {
        // Only the address of the data is recorded, not its bytes.
        return Answer(14, port, P(data), length);
    }
    RESULT_CODE DataBufRecv(uint32_t port, uint8_t* buffer, uint32_t* length) override
    {
        return Answer(15, port, P(buffer), P(length));
    }
    RESULT_CODE RegValueSet(uint8_t space, uint32_t address, uint32_t value) override
    {
        return Answer(16, space, address, value);
    }
    RESULT_CODE RegValueGet(uint8_t space, uint32_t address, uint32_t* value) override
    {
        return Answer(17, space, address, P(value));
    }
    RESULT_CODE SaveConfigFile(const char* name) override { return Answer(18, P(name)); }
    RESULT_CODE LoadConfigFile(const char* name) override { return Answer(19, P(name)); }
    RESULT_CODE SetFrameCallback(DEVICE_HANDLE h, FrameCallback cb, void* user, uint32_t kind) override
    {
        return Answer(20, P(h), P(reinterpret_cast<const void*>(cb)), P(user), kind);
    }
    RESULT_CODE SetInfoCallback(DEVICE_HANDLE h, InfoCallback cb, void* user) override
    {
        return Answer(21, P(h), P(reinterpret_cast<const void*>(cb)), P(user));
    }

private:
    // Copies the item, since the caller's record may be changed or gone by the time the test
    // looks. A null item is noted as a zeroed one. Takes the mutex, so it must not be called with
    // it held.
    static void NoteParam(int32_t slot, const PARAM_ITEM* item, int32_t value = 0)
    {
        fake::Control& c = fake::Get();
        std::lock_guard lock(c.mutex);
        c.paramCalls.push_back({slot, item ? *item : PARAM_ITEM{}, value});
    }
    // The map is passed by reference but looked up only under the lock. An identifier without an
    // entry leaves the out-value alone, which lets a test see what the caller had put there
    // beforehand.
    static void WriteListed(const std::map<int32_t, uint32_t>& answers, const PARAM_ITEM* item, uint32_t* out)
    {
        std::lock_guard lock(fake::Get().mutex);
        if (!item || !out)
            return;
        if (const auto found = answers.find(item->lParamID); found != answers.end())
            *out = found->second;
    }
    RESULT_CODE Answer(int32_t slot, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0)
    {
        fake::Control& c = fake::Get();
        // Record locks the mutex itself, so callers must have let go of it.
        c.Record(slot, a0, a1, a2, a3);
        return c.results[slot];
    }

    uint8_t m_listIndex;
    void* m_record;
    SdkDeviceState* m_state;
};

} // namespace

#ifndef FAKE_WITHOUT_LOAD
extern "C" ZKR_API CZKRSPECIALDEVICE* ZKR_Load(uint8_t listIndex, void* record, SdkDeviceState* state)
{
    fake::Control& c = fake::Get();
    // Recorded, and the last arguments stored, before the mode is acted on: attempts that return
    // null, throw or block are visible to the test too, the blocked one while it still waits.
    c.Record(fake::kLoad, listIndex, P(record), P(state));
    c.lastListIndex = listIndex;
    c.lastRecord = record;
    c.lastState = state;
    switch (c.loadMode) {
    case fake::LoadMode::ReturnNull: return nullptr;
    case fake::LoadMode::Throw: throw std::runtime_error("fake plug-in cannot connect");
    case fake::LoadMode::Block: {
        // The bound keeps a test that does not set releaseBlock from hanging. When 20 seconds have
        // passed the load goes on and succeeds as if released.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!c.releaseBlock && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
    }
    case fake::LoadMode::Delay: std::this_thread::sleep_for(std::chrono::milliseconds(c.loadDelayMs)); break;
    case fake::LoadMode::Normal: break;
    }
    // The caller owns the device until it hands it to ZKR_UnLoad.
    return new FakeDevice(listIndex, record, state);
}
#endif

#ifndef FAKE_WITHOUT_UNLOAD
extern "C" ZKR_API void ZKR_UnLoad(CZKRSPECIALDEVICE* device)
{
    fake::Get().Record(fake::kUnLoad, P(device));
    // The cast makes FakeDevice's destructor run, which lowers liveDevices, without relying on the
    // base class. A null device is recorded as 0 and deletes nothing.
    delete static_cast<FakeDevice*>(device);
}
#endif
