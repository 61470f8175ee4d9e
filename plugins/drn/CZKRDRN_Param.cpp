// CZKRDRN's parameter set and get: each feature mapped onto the KSJ camera library's parameters
// and functions, values read as their type says, and field-of-view changes that hold the capture
// thread out of the camera while they run.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "CZKRDRN.h"
#include "DrnFeatures.h"
#include "KSJApi.h"
#include "NumberText.h"
#include "ZKR_Log4z.h"

using namespace drn;

namespace {

// The longest value text a caller may send: a name field's width.
constexpr size_t kValueTextMax = 256;

// A set's value as its PARAM_VALUE_TYPE gives it: a number, and for texts the text itself.
struct SetValue {
    // Meaningful only while hasNumber is false. ReadSetValue sets an error on every path that
    // yields no number, so ParamSetValue can return this member as it is.
    RESULT_CODE status = RESULT_OK; // why there is no number, when there is none
    bool hasNumber = false;
    int32_t number = 0;
    // True for text that may be an entry name, even when it is no number. Text can set both flags:
    // "1" has a number and is still compared as text.
    bool isText = false;
    std::string text;
};

// Reads the caller's value as the type it declares, not as the feature's class, so an integer
// feature can be set with a float or with text. The pointer must not be null and must really point
// at the declared type.
SetValue ReadSetValue(const void* pValue, uint32_t valueType)
{
    SetValue v;
    switch (valueType) {
    case VALUE_INT:
        v.hasNumber = true;
        v.number = *static_cast<const int32_t*>(pValue);
        break;
    case VALUE_FLOAT: {
        const float f = *static_cast<const float*>(pValue);
        // Must come before the range test: comparisons with NaN are false, so NaN would pass both
        // limits and reach the integer cast, which is undefined for it.
        if (!std::isfinite(f)) {
            v.status = RESULT_INVALID_PARAMETER;
            break;
        }
        // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. The limits are compared as
        // doubles because 2147483647 has no exact float; it would become 2147483648 and let that
        // value through to an overflowing cast.
        const double r = std::round(double(f));
        if (r < double(std::numeric_limits<int32_t>::min()) || r > double(std::numeric_limits<int32_t>::max())) {
            v.status = RESULT_REFUSED;
            break;
        }
        v.hasNumber = true;
        v.number = int32_t(r);
        break;
    }
    case VALUE_STRING: {
        const char* text = static_cast<const char*>(pValue);
        // The scan never goes past 256 bytes. A length of 256 means no terminator was found there,
        // so the longest text accepted is 255 characters.
        const size_t length = strnlen(text, kValueTextMax);
        v.isText = true;
        // Assumes a failure until a number has been read. Text such as "On" therefore leaves with
        // isText set and this status, which matters only to features that do not know the name.
        v.status = RESULT_INVALID_PARAMETER;
        if (length == kValueTextMax)
            break;
        v.text.assign(text, length);
        // Decimal, rounded, as the SDK library and the USB3 plug-in read a number given as text.
        double n = 0;
        switch (zkr::ReadNumberText(v.text.c_str(), kValueTextMax, n)) {
        case zkr::NumberText::NotANumber:
            break;
        case zkr::NumberText::NonFinite:
            v.isText = false; // no entry's name either
            break;
        case zkr::NumberText::TooLarge:
            v.status = RESULT_REFUSED;
            break;
        case zkr::NumberText::Number: {
            const double r = std::round(n);
            // The limits apply after rounding: "2147483647.4" is accepted as 2147483647, while
            // "2147483647.5" rounds up to 2147483648 and is refused.
            if (r < double(std::numeric_limits<int32_t>::min()) || r > double(std::numeric_limits<int32_t>::max())) {
                v.status = RESULT_REFUSED;
                break;
            }
            v.status = RESULT_OK;
            v.hasNumber = true;
            v.number = int32_t(r);
            break;
        }
        }
        break;
    }
    default:
        v.status = RESULT_INVALID_PARAMETER;
        break;
    }
    return v;
}

// Features whose set reports success without touching the camera. The list is the same as in
// IsAnsweredEmpty plus kPixelFormat, which has a real value to read; keep the two in step when a
// feature gains an implementation.
bool IsAcceptedAndIgnored(int32_t id)
{
    switch (id) {
    case kSensorShutterMode: case kBinningHorizontalMode: case kBinningHorizontal: case kBinningVerticalMode:
    case kBinningVertical: case kDecimationHorizontal: case kDecimationVertical: case kPixelFormat:
    case kTestPattern: case kTriggerActivation: case kTriggerDelay: case kExposureMode:
        return true;
    default:
        return false;
    }
}

// Features whose get leaves the cleared output, that is 0 or empty text, and reports success.
bool IsAnsweredEmpty(int32_t id)
{
    switch (id) {
    case kSensorShutterMode: case kBinningHorizontalMode: case kBinningHorizontal: case kBinningVerticalMode:
    case kBinningVertical: case kDecimationHorizontal: case kDecimationVertical: case kTestPattern:
    case kTriggerActivation: case kTriggerDelay: case kExposureMode:
        return true;
    default:
        return false;
    }
}

// For feature calls, where a library result other than 1 is reported as refused; the register
// functions report RESULT_FAILED instead.
RESULT_CODE Accepted(int result) { return result == 1 ? RESULT_OK : RESULT_REFUSED; }

} // namespace

// Never returns null: an unlisted format gives an empty string, so the copies in ParamGetInfo and
// ParamGetValue need no check. The texts are literals and outlive the call.
const char* CZKRDRN::PixelFormatName() const
{
    switch (m_nPixelFormat) {
    case PIX_MONO8: return "Mono8";
    case PIX_BAYBG8: return "BayerBG8";
    case PIX_BAYGR8: return "BayerGR8";
    case PIX_BAYRG8: return "BayerRG8";
    case PIX_BAYGB8: return "BayerGB8";
    default: return "";
    }
}

// Keeps the SDK's display parameters in members only; the camera is not involved. The two flags
// take exactly 1 as true, so 2 is stored as false. The unsigned ones keep the bit pattern: -1 is
// held as 4294967295 and read back as -1.
RESULT_CODE CZKRDRN::SetInternalValue(int32_t id, int32_t value)
{
    switch (id) {
    case kSdkDisplay0: m_nDisplayFlag0200 = value == 1; return RESULT_OK;
    case kSdkDisplay2: m_nDisplayFlag0202 = value == 1; return RESULT_OK;
    case kSdkDisplay1: m_nDisplay0201 = m_nDisplay0201Copy = int64_t(value); return RESULT_OK;
    case kSdkDisplay4: m_nDisplay0204 = uint32_t(value); return RESULT_OK;
    case kSdkDisplay5: m_nDisplay0205 = uint32_t(value); return RESULT_OK;
    case kSdkDisplay6: m_nDisplay0206 = uint32_t(value); return RESULT_OK;
    case kSdkDisplay7: m_nDisplay0207 = uint32_t(value); return RESULT_OK;
    default: return RESULT_NOT_SUPPORTED;
    }
}

// Changes one side or offset of the field of view by reading the current one, replacing that value
// and writing all of it back. The device mutex covers the whole sequence, so two changes at once
// cannot undo each other.
RESULT_CODE CZKRDRN::SetFieldOfView(int32_t id, int32_t value)
{
    std::lock_guard lock(m_deviceMutex);
    FieldOfView fov;
    KSJ_CaptureGetFieldOfView(m_nChannel, &fov.colStart, &fov.rowStart, &fov.cols, &fov.rows, &fov.colMode, &fov.rowMode);
    switch (id) {
    case kSensorWidth: case kWidth: fov.cols = value; break;
    case kSensorHeight: case kHeight: fov.rows = value; break;
    case kOffsetX: fov.colStart = value; break;
    default: fov.rowStart = value; break;
    }
    // Nothing beyond the default field of view: the frame ring is sized for it.
    const FieldOfView& d = m_defaultFov;
    // Offset and size are checked together. With a default of 1280 columns from 0, an offset of 8
    // is refused while the width is 1280, since 1288 passes the edge; the width has to shrink
    // first. The sums are 64-bit, because an offset near 2147483647 would otherwise wrap and pass.
    if (fov.cols < 1 || fov.rows < 1 || fov.colStart < 0 || fov.rowStart < 0 ||
        int64_t(fov.colStart) + fov.cols > int64_t(d.colStart) + d.cols ||
        int64_t(fov.rowStart) + fov.rows > int64_t(d.rowStart) + d.rows)
        return RESULT_REFUSED;

    // The capture thread stays out of the camera while the field of view changes; the
    // application's acquisition switch is left alone, so a stop meanwhile is honoured.
    PauseCapture();
    // From PauseCapture to ResumeCapture there must be no early return, or the capture thread
    // would stay paused. That is why the result is kept and translated only at the end.
    const int result =
        KSJ_CaptureSetFieldOfView(m_nChannel, fov.colStart, fov.rowStart, fov.cols, fov.rows, fov.colMode, fov.rowMode);
    if (result == 1) {
        int width = 0, height = 0, bits = 0;
        // The size is taken from the camera and not from the request, and is updated before
        // capture resumes. When the change is refused, the stored size stays as it was.
        KSJ_CaptureGetSizeEx(m_nChannel, &width, &height, &bits);
        m_nWidth = width;
        m_nHeight = height;
        m_nBitDepth = bits;
    }
    ResumeCapture();
    return Accepted(result);
}

// The checks run in a fixed order: commands, null value, named entries, ignored features, unknown
// ids, then unreadable numbers. An unsupported feature is therefore reported as such even when its
// value is also bad.
RESULT_CODE CZKRDRN::ParamSetValue(PARAM_ITEM* pItem, const void* pValue, uint32_t valueType)
{
    if (!pItem || valueType > VALUE_STRING)
        return RESULT_INVALID_PARAMETER;
    const int32_t id = pItem->lParamID;
    // A command carries no value: whatever the caller passed (null included) is not read.
    if (id == kTriggerSoftware) {
        // While acquiring in software-trigger mode each trigger answered OK is owed a frame, or
        // refused when too many are owed already; otherwise it has nothing to release.
        if (m_nTriggerMode == 1 && m_bSoftwareTriggerSource == 1) {
            // RESULT_INVALID_STATE is the one answer not passed on: it falls through to RESULT_OK,
            // as a trigger sent outside software-trigger mode does.
            if (const RESULT_CODE r = m_SoftwareTriggers.Post(); r != RESULT_INVALID_STATE)
                return r;
        }
        return RESULT_OK;
    }
    if (id == kUserSetLoad || id == kUserSetSave)
        return RESULT_NOT_SUPPORTED;
    if (!pValue)
        return RESULT_INVALID_PARAMETER;
    const SetValue value = ReadSetValue(pValue, valueType);

    // Features whose text is an entry name.
    if (id == kTriggerMode) {
        bool on;
        if (value.isText)
            on = value.text == "On" || (value.hasNumber && value.number == 1);
        else if (value.hasNumber)
            on = value.number == 1;
        else
            return value.status;
        // The trigger mode and its source are two features to the SDK but one setting in the
        // library, so switching on has to bring in the source remembered from kTriggerSource.
        const int mode = on ? (m_bSoftwareTriggerSource ? kKsjSoftware : kKsjExternal) : kKsjFreeRun;
        if (KSJ_TriggerModeSet(m_nChannel, mode) != 1)
            return RESULT_REFUSED;
        // Stored only after the library has accepted the mode, so a refusal leaves the software
        // trigger logic on the earlier state.
        m_nTriggerMode = on ? 1 : 0;
        return RESULT_OK;
    }
    if (id == kTriggerSource) {
        int32_t v;
        if (value.isText && value.text == "Software")
            v = 0;
        else if (value.isText && (value.text == "ExternalTrigger" || value.text == "TriggerLine0"))
            v = 1;
        else if (value.hasNumber)
            v = value.number;
        else
            return value.status;
        const uint32_t software = v == 0;
        // The camera is touched only while triggering is on. Otherwise the source is just
        // remembered: choosing "Software" with the trigger off takes effect when kTriggerMode is
        // next set to "On".
        if (m_nTriggerMode != 0 && KSJ_TriggerModeSet(m_nChannel, software ? kKsjSoftware : kKsjExternal) != 1)
            return RESULT_REFUSED;
        m_bSoftwareTriggerSource = software;
        return RESULT_OK;
    }
    // Placed before the status check, so even a value that could not be read is answered with
    // RESULT_OK.
    if (IsAcceptedAndIgnored(id))
        return RESULT_OK;

    // Has to list every id the switch below handles, since one missing here never reaches its
    // case. kSdkDisplay3 lies inside the display range and is taken out again separately.
    const bool known = id == kSdkLogFile || id == kSdkTrace || (id >= kSdkDisplay0 && id <= kSdkDisplay7) ||
                       id == kSensorWidth || id == kWidth || id == kSensorHeight || id == kHeight ||
                       id == kOffsetX || id == kOffsetY || id == kReverseX || id == kReverseY ||
                       id == kAcquisitionFrameRate || id == kExposureTime || id == kGain ||
                       id == kSensorExposureTimeRaw;
    if (!known || id == kSdkDisplay3)
        return RESULT_NOT_SUPPORTED;
    if (!value.hasNumber)
        return value.status;
    const int32_t v = value.number;

    switch (id) {
    case kSdkLogFile:
        if (m_pLog)
            m_pLog->m_bLogFile = v == 1;
        return RESULT_OK;
    case kSdkTrace:
        if (m_pLog)
            m_pLog->m_bTrace = v == 1;
        return RESULT_OK;
    case kSensorWidth: case kWidth: case kSensorHeight: case kHeight: case kOffsetX: case kOffsetY:
        // Zero passes this test, but SetFieldOfView refuses it as a width or height; for an offset
        // it is valid.
        return v < 0 ? RESULT_REFUSED : SetFieldOfView(id, v);
    case kReverseX:
        return v < 0 ? RESULT_REFUSED : Accepted(KSJ_SetParam(m_nChannel, kKsjHorizontalFlip, v));
    case kReverseY:
        return v < 0 ? RESULT_REFUSED : Accepted(KSJ_SetParam(m_nChannel, kKsjVerticalFlip, v));
    case kAcquisitionFrameRate:
        if (v < 0 || v > 100000)
            return RESULT_REFUSED;
        if (KSJ_SetFixedFrameRateEx(m_nChannel, float(v)) == 1) {
            // The camera keeps the rate itself: no software pacing on top of it.
            m_nFrameRate = 0;
            m_fFramePeriodUs = 0.0f;
        } else {
            // Only when the camera cannot keep the rate is a frame period stored. The division is
            // in whole microseconds: 30 gives 33333, and the top rate of 100000 gives 10. Zero is
            // tested first to avoid dividing by it and means no period.
            m_fFramePeriodUs = v != 0 ? float(1000000 / v) : 0.0f;
            m_nFrameRate = v;
        }
        return RESULT_OK;
    case kExposureTime:
        // Microseconds to the library's milliseconds: 1500 becomes 1.5.
        return v < 0 ? RESULT_REFUSED : Accepted(KSJ_ExposureTimeSet(m_nChannel, float(double(v) / 1000.0)));
    case kGain: {
        if (v < 0)
            return RESULT_REFUSED;
        // One value goes to all three gain parameters. The result comes from kKsjGain alone, which
        // is also the one ParamGetValue reads back.
        KSJ_SetParam(m_nChannel, kKsjGain3, v);
        KSJ_SetParam(m_nChannel, kKsjGain2, v);
        return Accepted(KSJ_SetParam(m_nChannel, kKsjGain, v));
    }
    case kSensorExposureTimeRaw:
        return v < 0 ? RESULT_REFUSED : Accepted(KSJ_SetParam(m_nChannel, kKsjExposureLines, v));
    default:
        // Of the ids let through above, only the display parameters are left here.
        return SetInternalValue(id, v);
    }
}

RESULT_CODE CZKRDRN::ParamGetValue(PARAM_ITEM* pItem, void* pValue, uint32_t valueType)
{
    if (!pItem || !pValue || valueType > VALUE_STRING)
        return RESULT_INVALID_PARAMETER;
    // The output is cleared before anything else, so every later return leaves it defined. Text is
    // cleared by its first byte only.
    switch (valueType) {
    case VALUE_INT: *static_cast<int32_t*>(pValue) = 0; break;
    case VALUE_FLOAT: *static_cast<float*>(pValue) = 0.0f; break;
    default: *static_cast<char*>(pValue) = '\0'; break;
    }
    // The three put helpers write only when the caller's type matches, and do nothing otherwise.
    // Asking for kGain as a float therefore gives 0.0 with RESULT_OK, and features with both a
    // number and a name call two of them.
    auto putI = [&](int64_t x) {
        if (valueType == VALUE_INT)
            *static_cast<int32_t*>(pValue) = int32_t(x);
    };
    auto putF = [&](float x) {
        if (valueType == VALUE_FLOAT)
            *static_cast<float*>(pValue) = x;
    };
    auto putT = [&](const char* text) {
        if (valueType == VALUE_STRING)
            std::strcpy(static_cast<char*>(pValue), text); // our own texts, at most 25 characters
    };
    auto param = [&](int number) {
        // Starts at 0, which is the answer if the library writes nothing.
        int value = 0;
        KSJ_GetParam(m_nChannel, number, &value);
        return value;
    };
    auto fov = [&] {
        FieldOfView f;
        KSJ_CaptureGetFieldOfView(m_nChannel, &f.colStart, &f.rowStart, &f.cols, &f.rows, &f.colMode, &f.rowMode);
        return f;
    };

    const int32_t id = pItem->lParamID;
    if (IsAnsweredEmpty(id))
        return RESULT_OK;
    switch (id) {
    case kSdkLogFile: putI(m_pLog ? m_pLog->m_bLogFile.load() : 0); break;
    case kSdkTrace: putI(m_pLog ? m_pLog->m_bTrace.load() : 0); break;
    case kSdkDisplay0: putI(m_nDisplayFlag0200); break;
    // Takes the low 32 bits through unsigned types, so a negative value set earlier comes back
    // unchanged: -1 was widened to 64 bits and returns as -1.
    case kSdkDisplay1: putI(int32_t(uint32_t(uint64_t(m_nDisplay0201Copy)))); break;
    case kSdkDisplay2: putI(m_nDisplayFlag0202); break;
    case kSdkDisplay4: putI(int32_t(m_nDisplay0204)); break;
    case kSdkDisplay5: putI(int32_t(m_nDisplay0205)); break;
    case kSdkDisplay6: putI(int32_t(m_nDisplay0206)); break;
    case kSdkDisplay7: putI(int32_t(m_nDisplay0207)); break;
    case kSensorWidth: case kWidth: putI(fov().cols); break;
    case kSensorHeight: case kHeight: putI(fov().rows); break;
    // The maximum comes from the default field of view, so it does not shrink when SetFieldOfView
    // narrows the image.
    case kWidthMax: putI(m_defaultFov.cols); break;
    case kHeightMax: putI(m_defaultFov.rows); break;
    case kOffsetX: putI(param(kKsjColumnStart)); break;
    case kOffsetY: putI(param(kKsjRowStart)); break;
    case kReverseX: putI(param(kKsjHorizontalFlip)); break;
    case kReverseY: putI(param(kKsjVerticalFlip)); break;
    case kPixelFormat: putI(int32_t(m_nPixelFormat)); putT(PixelFormatName()); break;
    case kAcquisitionFrameRate: {
        float fps = 0.0f;
        // The camera's own rate is preferred and truncated, so 29.97 reads as 29. The finite and
        // size tests keep the cast within 32 bits; otherwise the rate stored by ParamSetValue is
        // answered.
        if (KSJ_GetFixedFrameRateEx(m_nChannel, &fps) == 1 && std::isfinite(fps) && std::fabs(fps) < 2e9f)
            putI(int32_t(fps));
        else
            putI(m_nFrameRate.load());
        break;
    }
    case kTriggerMode: {
        const int mode = param(kKsjTriggerMode);
        putI(mode > 0);
        putT(mode > 0 ? "On" : "Off");
        break;
    }
    case kTriggerSoftware: putI(m_bSoftwareTriggerSource == 0 ? 1 : 0); break;
    case kTriggerSource: {
        const int mode = param(kKsjTriggerMode);
        putI(mode == 1);
        putT(mode == 1 ? "TriggerLine0" : "Software");
        break;
    }
    case kExposureTime: {
        float ms = 0.0f;
        KSJ_ExposureTimeGet(m_nChannel, &ms);
        // Rounding matters, as a float cannot hold most decimal fractions: 16.667 ms is stored
        // slightly low, and truncating would give 16666 us instead of 16667.
        const double us = std::round(double(ms) * 1000.0);
        putI(std::isfinite(us) && std::fabs(us) < 2e9 ? int64_t(us) : 0);
        break;
    }
    case kExposureAuto: case kGainAuto: putI(0); putT("Off"); break;
    case kGainSelector: putI(0); putT("All"); break;
    case kGain: putI(param(kKsjGain)); break;
    case kSensorExposureTimeRaw: putI(param(kKsjExposureLines)); break;
    case kAcquisitionRate: putF(m_Fps.Rate()); break;
    case kBandwidth: {
        // Rate and size are read once, so the float and integer forms come from the same pair.
        const float rate = m_Fps.Rate();
        const uint32_t size = m_nLastFrameSize;
        putF(float(double(size) * double(rate) * 8.0));
        // Bits per second overflow 32 bits at video rates: computed in 64 bits, saturated.
        const int64_t bits = int64_t(rate) * int64_t(size) * 8;
        putI(bits > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : bits);
        break;
    }
    case kBlockCount: putI(int32_t(m_nFrameCounter.load())); break;
    default: return RESULT_NOT_SUPPORTED;
    }
    return RESULT_OK;
}
