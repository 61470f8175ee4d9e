// Leak checking in tests that draw text: fontconfig keeps its process-wide caches until exit,
// by design, and they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
