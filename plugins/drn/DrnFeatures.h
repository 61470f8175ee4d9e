// The feature identifiers this plug-in serves (the SDK's feature-name table numbers them) and the
// SDK identifiers that reach a device object.
#pragma once

#include <cstdint>

namespace drn {

enum FeatureId : int32_t {
    // SDK identifiers that reach the plug-in
    kSdkLogFile = 0x0001,
    kSdkTrace = 0x0002,
    kSdkDisplay0 = 0x0200,
    kSdkDisplay1 = 0x0201,
    kSdkDisplay2 = 0x0202,
    kSdkDisplay3 = 0x0203,
    kSdkDisplay4 = 0x0204,
    kSdkDisplay5 = 0x0205,
    kSdkDisplay6 = 0x0206,
    kSdkDisplay7 = 0x0207,

    // Image geometry and format
    kSensorWidth = 0x1101,
    kSensorHeight = 0x1102,
    kSensorShutterMode = 0x1103,
    kWidthMax = 0x1106,
    kHeightMax = 0x1107,
    kWidth = 0x1111,
    kHeight = 0x1112,
    kOffsetX = 0x1113,
    kOffsetY = 0x1114,
    kBinningHorizontalMode = 0x1118,
    kBinningHorizontal = 0x1119,
    kBinningVerticalMode = 0x111A,
    kBinningVertical = 0x111B,
    kDecimationHorizontal = 0x111D,
    kDecimationVertical = 0x111F,
    kReverseX = 0x1120,
    kReverseY = 0x1121,
    kPixelFormat = 0x1122,
    kTestPattern = 0x112B,

    // Acquisition, trigger, exposure and gain
    kAcquisitionFrameRate = 0x1208,
    kTriggerMode = 0x120F,
    kTriggerSoftware = 0x1210,
    kTriggerSource = 0x1211,
    kTriggerActivation = 0x1212,
    kTriggerDelay = 0x1214,
    kExposureMode = 0x1217,
    kExposureTime = 0x121A,
    kExposureAuto = 0x121B,
    kGainSelector = 0x1301,
    kGain = 0x1302,
    kGainAuto = 0x1303,
    kBlackLevelSelector = 0x1305,
    kBlackLevel = 0x1306,
    kBlackLevelAuto = 0x1307,

    // Other features
    kColorTransformationSelector = 0x1501,
    kColorTransformationEnable = 0x1502,
    kColorTransformationValueSelector = 0x1503,
    kColorTransformationValue = 0x1504,
    kUserSetSelector = 0x1D01,
    kUserSetLoad = 0x1D02,
    kUserSetSave = 0x1D03,
    kUserSetDefault = 0x1D04,
    kSensorExposureTimeRaw = 0x3010,
    kAcquisitionRate = 0x5001,
    kBandwidth = 0x5002,
    kBlockCount = 0x5003,
};

// The camera library's parameter numbers.
enum KsjParam : int {
    kKsjExposure = 0,
    kKsjGain = 1,
    kKsjGain2 = 2,
    kKsjGain3 = 3,
    kKsjColumnStart = 7,
    kKsjRowStart = 8,
    kKsjVerticalFlip = 11,
    kKsjBinning = 12,
    kKsjHorizontalFlip = 13,
    kKsjExposureLines = 23,
    kKsjTriggerDelay = 25,
    kKsjTriggerMode = 27,
    kKsjBlackLevel = 29,
};

// The camera library's trigger modes and query functions.
enum KsjTrigger : int { kKsjFreeRun = 0, kKsjExternal = 1, kKsjSoftware = 2 };
enum KsjFunction : int { kKsjFunctionMono = 0, kKsjFunctionHFlip = 2, kKsjFunctionVFlip = 3 };

} // namespace drn
