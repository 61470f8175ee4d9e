// Settings helpers for tests that drive the SDK library and its plug-ins.
#pragma once

namespace zkr::test {

// Switches TraceEnable on in the ZKRSDK document, so the libraries' log lines reach the debug sink.
void EnableSdkTrace();

} // namespace zkr::test
