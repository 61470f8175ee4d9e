// The camera parameter file: the CAMERA_PARAM document of the XML settings library, saved from
// the sensor state and applied back to the camera and the sensor state.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "BulkTimeout.h"
#include "CZKRUSB.h"
#include "ZKR_Log4z.h"
#include "ZKR_TinyXML.h"

using namespace zkr::usbcam;

namespace {

constexpr const char* kDocument = "CAMERA_PARAM";

// Every camera of the process shares the one document: a save or load owns it from the first
// change to the file.
std::mutex g_paramFileMutex;

bool IsColourPhaseSensor(uint32_t t) { return t == 0xC002 || t == 0xC005 || t == 0xC008; }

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
    std::lock_guard guard(g_paramFileMutex);
    std::unique_ptr<CZKR_TinyXML> doc;
    try {
        doc = std::make_unique<CZKR_TinyXML>(kDocument);
    } catch (...) {
        return RESULT_NO_MEMORY;
    }
    // Loading no file leaves the document with its root alone, so each save writes this
    // camera's values and nothing that an earlier save, load or other camera left behind.
    doc->LoadXMLFile("");
    if (!doc->QueryNode(kDocument))
        return RESULT_SAVE_FAILED;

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
    if (m_bLost)
        return RESULT_INVALID_STATE;
    std::lock_guard guard(g_paramFileMutex);
    std::unique_ptr<CZKR_TinyXML> doc;
    try {
        doc = std::make_unique<CZKR_TinyXML>(kDocument);
    } catch (...) {
        return RESULT_NO_MEMORY;
    }
    // A file that cannot be read or is not a parameter file empties the document, so nothing of
    // an earlier save is applied in its place.
    int32_t type = 0;
    if (!doc->LoadXMLFile(pFileName) || !doc->QueryNode(kDocument) || !doc->GetNodeAttr("Camera", "TYPE", type) ||
        uint32_t(type) != m_nSensorType) {
        m_pLog->Log(4, "ZKRUSB::LoadConfigFile--Not a parameter file of this camera(%s) !", pFileName);
        return RESULT_FAILED;
    }

    // Offsets before sizes, the sensor region, flips and binning before the output size: the
    // output size is checked against the loaded offsets and binning factor.
    struct Element {
        const char* name;
        bool applies;
    };
    const Element order[] = {
        {"ROIXStart", true},
        {"ROIYStart", true},
        {"SensorWidth", true},
        {"SensorHeight", true},
        {"ReverseX", m_bHasReverseX != 0},
        {"ReverseY", m_bHasReverseY != 0},
        {"BinningMode", m_nBinningModes > 0},
        {"Width", true},
        {"Height", true},
        {"ExposureTimeUS", true},
        {"AnalogGain", m_bHasAnalogGain != 0},
        {"DigitalGain", m_bHasDigitalGain != 0},
        {"TriggerMode", true},
        {"TriggerDelay", true},
    };
    for (const Element& e : order) {
        int32_t value = 0;
        // A missing element is skipped; a refused value leaves its setting, the rest still apply.
        if (e.applies && doc->GetNodeText(e.name, value) && !ApplyParamFileValue(e.name, value))
            m_pLog->Log(4, "ZKRUSB::LoadConfigFile--%s(%d) Not Applied !", e.name, int(value));
    }
    return RESULT_OK;
}

bool CZKRUSB::ApplyRegisterValue(uint16_t address, int32_t value, int64_t min, int64_t max)
{
    return value >= min && value <= max && WriteFPGA(address, uint32_t(value), m_nWriteSettle);
}

bool CZKRUSB::ApplyOffset(uint16_t address, int32_t value, uint32_t step, uint32_t& member, uint32_t limit)
{
    if (value < 0)
        return false;
    const uint32_t v = uint32_t(value) / step * step;
    if (!WriteFPGA(address, v, m_nWriteSettle))
        return false;
    uint32_t readBack = 0;
    // The camera may round the offset: its own value is the one kept, bounded by the sensor.
    if (ReadFPGA(address, &readBack, m_nReadSettle))
        member = std::min(readBack, limit);
    return true;
}

bool CZKRUSB::ApplyParamFileValue(const char* element, int32_t value)
{
    const std::string name = element;
    const bool c001 = m_nSensorType == 0xC001;
    if (name == "ROIXStart")
        return ApplyOffset(0xFF13, value, c001 ? 8 : 1, m_nOffsetX, m_nMaxWidth);
    if (name == "ROIYStart")
        return ApplyOffset(0xFF14, value, c001 ? 16 : 1, m_nOffsetY, m_nMaxHeight);
    if (name == "SensorWidth")
        return SetGeometryValue(kParamSensorWidth, value) == RESULT_OK;
    if (name == "SensorHeight")
        return SetGeometryValue(kParamSensorHeight, value) == RESULT_OK;
    if (name == "Width")
        return SetGeometryValue(kParamWidth, value) == RESULT_OK;
    if (name == "Height")
        return SetGeometryValue(kParamHeight, value) == RESULT_OK;
    if (name == "BinningMode")
        return SetBinningValue(value) == RESULT_OK;
    if (name == "ReverseX") {
        if (!ApplyRegisterValue(0xFF15, value, 0, UINT32_MAX))
            return false;
        m_nReverseX = uint32_t(value);
        // On these colour sensors the flip moves the Bayer phase.
        if (IsColourPhaseSensor(m_nSensorType) && (m_nBitDepth == 8 || m_nBitDepth == 12)) {
            const uint32_t format = m_nBitDepth == 8 ? (value ? PIX_BAYGR8 : PIX_BAYRG8)
                                                     : (value ? PIX_BAYGR12 : PIX_BAYRG12);
            m_nPixelFormat = m_nFramePixelFormat = format;
        }
        return true;
    }
    if (name == "ReverseY") {
        if (!ApplyRegisterValue(0xFF16, value, 0, UINT32_MAX))
            return false;
        m_nReverseY = uint32_t(value);
        return true;
    }
    if (name == "ExposureTimeUS") {
        if (!ApplyRegisterValue(0xFF21, value, 1, INT32_MAX))
            return false;
        m_nExposureUs = uint32_t(value);
        SetBulkTimeout(BulkTimeoutMs(m_nBulkTimeout, m_nExposureUs));
        return true;
    }
    if (name == "AnalogGain") {
        if (!ApplyRegisterValue(0xFF17, value, m_nAnalogGainMin, m_nAnalogGainMax))
            return false;
        m_nAnalogGain = uint16_t(value);
        return true;
    }
    if (name == "DigitalGain") {
        if (!ApplyRegisterValue(0xFF1C, value, m_nDigitalGainMin, m_nDigitalGainMax))
            return false;
        m_nDigitalGain = uint16_t(value);
        return true;
    }
    if (name == "TriggerMode") {
        // The register's own word: on 0xC001 the source itself (0 off, 1 software, up to 5),
        // elsewhere 0 off, 1 software, 2 trigger line.
        if (!ApplyRegisterValue(0xFF1D, value, 0, c001 ? 5 : 2))
            return false;
        if (c001) {
            m_nTriggerMode = value;
            m_bTriggerSoftware = value == 1 ? 1 : 0;
        } else {
            m_nTriggerMode = value == 0 ? 0 : 1;
            if (value != 0)
                m_bTriggerSoftware = value == 1 ? 1 : 0;
        }
        return true;
    }
    if (name == "TriggerDelay") {
        if (!ApplyRegisterValue(0xFF40, value, 0, UINT32_MAX))
            return false;
        m_nTriggerDelay = uint32_t(value);
        return true;
    }
    return false;
}
