// The parameter identifiers the USB3 plug-in answers: the feature identifiers it serves, named
// after the feature-name table, and the SDK's own identifiers that reach a plug-in. The four
// geometry identifiers live beside their setters in CZKRUSB_Camera.h.
#pragma once

#include <cstdint>

#include "CZKRUSB_Camera.h"

namespace zkr::usbcam {

// SDK identifiers below 0x1000.
inline constexpr uint32_t kSdkLogFile = 0x0001;
// Neither this identifier nor kSdkLogFile has a row in the parameter table, so FindParamRow
// returns null for both.
inline constexpr uint32_t kSdkTrace = 0x0002;
// The eight display identifiers 0x0200 to 0x0207 do have table rows, but only to answer with
// bounds: ParamRange succeeds for them, while ParamAccess and ParamEntryCount return false.
inline constexpr uint32_t kSdkDisplayEnable = 0x0200;
inline constexpr uint32_t kSdkDisplayWindow = 0x0201;
inline constexpr uint32_t kSdkDisplayVSync = 0x0202;
inline constexpr uint32_t kSdkDisplayFrameRate = 0x0203;
inline constexpr uint32_t kSdkDisplayWidth = 0x0204;
inline constexpr uint32_t kSdkDisplayHeight = 0x0205;
inline constexpr uint32_t kSdkDisplayX = 0x0206;
inline constexpr uint32_t kSdkDisplayY = 0x0207;
inline constexpr uint32_t kSdkAcquisition = 0x0300;
// Exclusive bound: 0x0FFF still counts as an SDK identifier, 0x1000 does not.
inline constexpr uint32_t kSdkIdLimit = 0x1000;

// Feature identifiers.
inline constexpr uint32_t kParamSensorShutterMode = 0x1103;
inline constexpr uint32_t kParamWidthMax = 0x1106;
inline constexpr uint32_t kParamHeightMax = 0x1107;
inline constexpr uint32_t kParamOffsetX = 0x1113;
inline constexpr uint32_t kParamOffsetY = 0x1114;
inline constexpr uint32_t kParamBinningHorizontalMode = 0x1118;
// Horizontal and vertical binning are described from the same ParamState fields, so this
// identifier and kParamBinningVertical report one common mode and one common entry list.
inline constexpr uint32_t kParamBinningHorizontal = 0x1119;
inline constexpr uint32_t kParamBinningVerticalMode = 0x111A;
inline constexpr uint32_t kParamBinningVertical = 0x111B;
// Both decimation rows carry the access None and the bounds 0 to 0, whatever the sensor state.
inline constexpr uint32_t kParamDecimationHorizontal = 0x111D;
inline constexpr uint32_t kParamDecimationVertical = 0x111F;
inline constexpr uint32_t kParamReverseX = 0x1120;
inline constexpr uint32_t kParamReverseY = 0x1121;
inline constexpr uint32_t kParamPixelFormat = 0x1122;
inline constexpr uint32_t kParamTestPattern = 0x112B;
inline constexpr uint32_t kParamAcquisitionFrameRate = 0x1208;
inline constexpr uint32_t kParamTriggerMode = 0x120F;
// A command whose access depends on the trigger state: write-only while a software trigger would
// be taken, otherwise none.
inline constexpr uint32_t kParamTriggerSoftware = 0x1210;
inline constexpr uint32_t kParamTriggerSource = 0x1211;
inline constexpr uint32_t kParamTriggerActivation = 0x1212;
inline constexpr uint32_t kParamTriggerDelay = 0x1214;
inline constexpr uint32_t kParamExposureMode = 0x1217;
inline constexpr uint32_t kParamExposureTime = 0x121A;
inline constexpr uint32_t kParamExposureAuto = 0x121B;
inline constexpr uint32_t kParamGainSelector = 0x1301;
// The range of this value follows kParamGainSelector: the digital limits when the selector is 1,
// the analog limits otherwise. The raw gain identifiers 0x3020 and 0x302A ignore the selector.
inline constexpr uint32_t kParamGain = 0x1302;
inline constexpr uint32_t kParamGainAuto = 0x1303;
inline constexpr uint32_t kParamBlackLevelSelector = 0x1305;
inline constexpr uint32_t kParamBlackLevel = 0x1306;
inline constexpr uint32_t kParamBlackLevelAuto = 0x1307;
inline constexpr uint32_t kParamColorTransformationSelector = 0x1501;
inline constexpr uint32_t kParamColorTransformationEnable = 0x1502;
inline constexpr uint32_t kParamColorTransformationValueSelector = 0x1503;
inline constexpr uint32_t kParamColorTransformationValue = 0x1504;
inline constexpr uint32_t kParamUserSetSelector = 0x1D01;
inline constexpr uint32_t kParamUserSetLoad = 0x1D02;
// Read-only while user set 0 is selected; sets 1 and 2 can be saved only when no acquisition runs.
inline constexpr uint32_t kParamUserSetSave = 0x1D03;
inline constexpr uint32_t kParamUserSetDefault = 0x1D04;
// Exposure counted in lines, with limits of its own in ParamState; kParamExposureTime uses the
// separate microsecond limits.
inline constexpr uint32_t kParamSensorExposureTimeRaw = 0x3010;
inline constexpr uint32_t kParamSensorGainAnalogRaw = 0x3020;
inline constexpr uint32_t kParamSensorGainDigitalRaw = 0x302A;
inline constexpr uint32_t kParamIOControlTriggerDebounce = 0x3103;
inline constexpr uint32_t kParamIOControlTriggerPulseWidth = 0x3104;
inline constexpr uint32_t kParamIOControlTriggerInterval = 0x3106;
inline constexpr uint32_t kParamIOControlTriggerPolarity = 0x3107;
inline constexpr uint32_t kParamIOControlStrobeEnable = 0x3110;
inline constexpr uint32_t kParamIOControlStrobeWidth = 0x3111;
inline constexpr uint32_t kParamIOControlStrobeDelay = 0x3112;
inline constexpr uint32_t kParamIOControlStrobePolarity = 0x3113;
// The three 0x500x values are read-only measurements, and ParamRange returns false for them.
inline constexpr uint32_t kParamAcquisitionRate = 0x5001;
inline constexpr uint32_t kParamBandwidth = 0x5002;
inline constexpr uint32_t kParamBlockCount = 0x5003;

} // namespace zkr::usbcam
