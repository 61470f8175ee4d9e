// The camera parameter file: a CAMERA_PARAM document of the XML settings library, saved from
// the sensor state and applied back through the device's own parameter set. Each save and each
// load has a document of its own in memory, so cameras in this and other processes never meet
// in one: a save writes its file whole, a load reads only its file.
#include <cstdint>
#include <iterator>
#include <memory>

#include "CZKRUSB.h"
#include "ParamIds.h"
#include "ZKR_Log4z.h"
#include "ZKR_TinyXML.h"

using namespace zkr::usbcam;

namespace {

constexpr const char* kDocument = "CAMERA_PARAM";

std::unique_ptr<CZKR_TinyXML> PrivateDocument()
{
    try {
        return std::make_unique<CZKR_TinyXML>(kDocument, CZKR_TinyXML::InMemory{});
    } catch (...) {
        return nullptr;
    }
}

// The value of the file's TriggerMode element: what register 0xFF1D holds for the state, so
// the trigger source is kept along with the switch.
int32_t TriggerWord(uint32_t sensorType, int32_t mode, uint32_t software)
{
    if (sensorType == 0xC001)
        return mode;
    return mode == 0 ? 0 : (software ? 1 : 2);
}

} // namespace

RESULT_CODE CZKRUSB::SaveConfigFile(const char* pFileName)
{
    if (pFileName == nullptr)
        return RESULT_INVALID_PARAMETER;
    const std::unique_ptr<CZKR_TinyXML> doc = PrivateDocument();
    if (!doc)
        return RESULT_NO_MEMORY;

    struct Element {
        const char* name;
        int32_t value;
        bool written;
    };
    const Element elements[] = {
        {"SensorWidth", int32_t(m_nSensorWidth), true},
        {"SensorHeight", int32_t(m_nSensorHeight), true},
        {"Width", int32_t(m_nWidth), true},
        {"Height", int32_t(m_nHeight), true},
        {"ROIXStart", int32_t(m_nOffsetX), true},
        {"ROIYStart", int32_t(m_nOffsetY), true},
        {"ReverseX", int32_t(m_nReverseX), m_bHasReverseX != 0},
        {"ReverseY", int32_t(m_nReverseY), m_bHasReverseY != 0},
        {"BinningMode", int32_t(m_nBinningMode), m_nBinningModes > 0},
        {"ExposureTimeUS", int32_t(m_nExposureUs), true},
        {"AnalogGain", int32_t(m_nAnalogGain), m_bHasAnalogGain != 0},
        {"DigitalGain", int32_t(m_nDigitalGain), m_bHasDigitalGain != 0},
        {"TriggerMode", TriggerWord(m_nSensorType, m_nTriggerMode, m_bTriggerSoftware), true},
        {"TriggerDelay", int32_t(m_nTriggerDelay), true},
    };
    bool built = doc->InsNodeText(doc->m_strName, "PARAM", "Camera") &&
                 doc->InsNodeAttr("PARAM", "Camera", "TYPE", int32_t(m_nSensorType));
    for (const Element& e : elements)
        if (built && e.written)
            built = doc->InsNodeText("Camera", e.name, e.value);
    if (!built || !doc->SaveXMLFile(pFileName)) {
        m_pLog->Log(4, "ZKRUSB::SaveConfigFile--Save Failed(%s) !", pFileName);
        return RESULT_SAVE_FAILED;
    }
    return RESULT_OK;
}

RESULT_CODE CZKRUSB::LoadConfigFile(const char* pFileName)
{
    if (pFileName == nullptr)
        return RESULT_INVALID_PARAMETER;
    // A lost camera takes no value: the load says so rather than report a load that applied
    // nothing as done.
    if (m_bLost)
        return RESULT_INVALID_STATE;
    const std::unique_ptr<CZKR_TinyXML> doc = PrivateDocument();
    if (!doc)
        return RESULT_NO_MEMORY;
    int32_t type = 0;
    if (!doc->LoadXMLFile(pFileName) || !doc->QueryNode(kDocument) || !doc->GetNodeAttr("Camera", "TYPE", type) ||
        uint32_t(type) != m_nSensorType) {
        m_pLog->Log(4, "ZKRUSB::LoadConfigFile--Not a parameter file of this camera(%s) !", pFileName);
        return RESULT_FAILED;
    }

    // Offsets before sizes, the sensor region, flips and binning before the output size: the
    // output size is checked against the loaded offsets and binning factor. An offset is checked
    // against the region's size too, so one that does not fit the present region is tried again
    // once the file's sizes are in.
    struct Element {
        const char* name;
        uint32_t paramId;
        bool applies;
    };
    const Element order[] = {
        {"ROIXStart", kParamOffsetX, true},
        {"ROIYStart", kParamOffsetY, true},
        {"SensorWidth", kParamSensorWidth, true},
        {"SensorHeight", kParamSensorHeight, true},
        {"ReverseX", kParamReverseX, m_bHasReverseX != 0},
        {"ReverseY", kParamReverseY, m_bHasReverseY != 0},
        {"BinningMode", kParamBinningHorizontal, m_nBinningModes > 0},
        {"Width", kParamWidth, true},
        {"Height", kParamHeight, true},
        {"ExposureTimeUS", kParamExposureTime, true},
        {"AnalogGain", kParamGain, m_bHasAnalogGain != 0},
        {"DigitalGain", kParamSensorGainDigitalRaw, m_bHasDigitalGain != 0},
        {"TriggerMode", kParamTriggerMode, true},
        {"TriggerDelay", kParamTriggerDelay, true},
    };
    bool lost = false;
    const auto applied = [&](const Element& e, int32_t value, RESULT_CODE result) {
        lost = lost || result == RESULT_INVALID_STATE;
        if (result != RESULT_OK)
            m_pLog->Log(4, "ZKRUSB::LoadConfigFile--%s(%d) Not Applied !", e.name, int(value));
    };
    struct Retry {
        const Element* element;
        int32_t value;
    };
    Retry retries[2];
    size_t retryCount = 0;
    for (const Element& e : order) {
        int32_t value = 0;
        // A missing element is skipped; a refused value leaves its setting, the rest still apply.
        if (!e.applies || !doc->GetNodeText(e.name, value))
            continue;
        const RESULT_CODE result = ApplyParamFileValue(e.paramId, value);
        const bool offset = e.paramId == kParamOffsetX || e.paramId == kParamOffsetY;
        if (offset && result == RESULT_REFUSED && retryCount < std::size(retries))
            retries[retryCount++] = {&e, value};
        else
            applied(e, value, result);
    }
    for (size_t i = 0; i < retryCount; ++i)
        applied(*retries[i].element, retries[i].value, ApplyParamFileValue(retries[i].element->paramId, retries[i].value));
    // Removed while loading: what came after the removal did not reach the camera.
    return lost ? RESULT_INVALID_STATE : RESULT_OK;
}

RESULT_CODE CZKRUSB::ApplyParamFileValue(uint32_t paramId, int32_t value)
{
    // Every value goes through the device's own parameter set, with its checks and rounding.
    const auto set = [this](uint32_t id, int32_t v) {
        PARAM_ITEM item{};
        item.lParamID = int32_t(id);
        return ParamSetValue(&item, &v, VALUE_INT);
    };
    if (paramId == kParamGain) {
        // Gain follows the selector, but the file's value is the analog gain: a digital selector
        // is switched to analog for the one set and then restored.
        const uint32_t selector = m_nGainSelector;
        if (selector == 0)
            return set(kParamGain, value);
        if (const RESULT_CODE r = set(kParamGainSelector, 0); r != RESULT_OK)
            return r;
        const RESULT_CODE result = set(kParamGain, value);
        set(kParamGainSelector, int32_t(selector));
        return result;
    }
    if (paramId == kParamTriggerMode) {
        // The saved word is the register's (see TriggerWord). On 0xC001 the trigger source is
        // that word itself; elsewhere the source goes first, so that with the trigger off it
        // only picks the word the switch then writes.
        if (m_nSensorType == 0xC001)
            return set(kParamTriggerSource, value);
        if (value == 0)
            return set(kParamTriggerMode, 0);
        if (value != 1 && value != 2)
            return RESULT_REFUSED;
        if (const RESULT_CODE r = set(kParamTriggerSource, value == 1 ? 0 : 1); r != RESULT_OK)
            return r;
        return set(kParamTriggerMode, 1);
    }
    return set(paramId, value);
}
