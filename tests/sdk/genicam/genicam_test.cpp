// The SV exports against the fake outside SDK: one table over all 75 names, unloaded and loaded;
// loading whole or not at all, closing, reloading, a failing outside start, and the start-up's
// environment texts and transport-layer filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "KX_SDK_SV.h"
#include "ZKR_Log4z.h"
#include "core/GenICamSdk.h"
#include "genicam_fixture.h"
#include "zkr/os/debug_sink.h"

namespace {

template <class T> std::string BytesOf(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// What a caller sent and got back.
struct Outcome {
    int32_t result = 0;
    std::vector<std::string> sent;
    bool argumentsUnchanged = true; // by-value records included
};

// Calls `fn` with every argument filled with a running byte pattern that starts at `seed`.
template <class... A> Outcome CallWithPattern(int32_t (*fn)(A...), uint8_t seed)
{
    std::tuple<std::remove_cvref_t<A>...> args;
    std::apply([&](auto&... a) { (([&] { for (size_t i = 0; i < sizeof a; ++i) reinterpret_cast<unsigned char*>(&a)[i] = seed++; }()), ...); }, args);
    Outcome out;
    std::apply([&](auto&... a) { (out.sent.push_back(BytesOf(a)), ...); }, args);
    out.result = std::apply(fn, args);
    std::vector<std::string> after;
    std::apply([&](auto&... a) { (after.push_back(BytesOf(a)), ...); }, args);
    out.argumentsUnchanged = after == out.sent;
    return out;
}

constexpr const char* kTlPath = "/opt/x/SVS-VISTEK/tl;";
constexpr const char* kRoot = "/opt/genicam";
constexpr const char* kCache = "/tmp/cache";
constexpr const char* kClProtocol = "/opt/clprotocol";
constexpr const char* kTraceFormat = "%d|%s|%.2f|%lld|%d|%d|%d|%c";
constexpr const char* kTraced = "7|x|2.50|1099511627776|5|6|8|z";

struct EntryCase {
    const char* name;
    FakeSlot slot;
    int32_t unloadedResult;
    std::function<Outcome(uint8_t seed)> call;
};

EntryCase OwnCase(FakeSlot slot, const char* name)
{
    if (slot == FakeSlot::SVLibInit)
        return {name, slot, SV_RESULT_LOAD_FAILED, [](uint8_t) {
                    Outcome out;
                    for (const char* text : {kTlPath, kRoot, kCache, kClProtocol})
                        out.sent.push_back(BytesOf(text));
                    out.result = SVLibInit(kTlPath, kRoot, kCache, kClProtocol);
                    return out;
                }};
    return {name, slot, SV_RESULT_NOT_LOADED, [](uint8_t) {
                Outcome out;
                out.result = SVLibClose();
                return out;
            }};
}

// More integer values than registers, and a double: the stack and the vector-register count
// must reach the outside function as the caller left them.
EntryCase TraceCase(FakeSlot slot, const char* name)
{
    return {name, slot, SV_RESULT_NOT_AVAILABLE, [](uint8_t seed) {
                Outcome out;
                const uint32_t logId = 0x01020304u * seed, level = 0xA0B0C0D0u + seed;
                const char* format = kTraceFormat;
                out.sent = {BytesOf(logId), BytesOf(level), BytesOf(format)};
                out.result = SVLogTraceA(logId, level, format, 7, "x", 2.5, 1LL << 40, 5, 6, 8, 'z');
                return out;
            }};
}

std::vector<EntryCase> AllEntryPoints()
{
    std::vector<EntryCase> table;
#define CASE_OWN(name, params, args) table.push_back(OwnCase(FakeSlot::name, #name));
#define CASE_FWD(name, params, args) \
    table.push_back({#name, FakeSlot::name, SV_RESULT_NOT_AVAILABLE, [](uint8_t seed) { return CallWithPattern(&name, seed); }});
#define CASE_VAR(name, params, args) table.push_back(TraceCase(FakeSlot::name, #name));
    KX_SV_ENTRY_POINTS(CASE_OWN, CASE_FWD, CASE_VAR)
#undef CASE_OWN
#undef CASE_FWD
#undef CASE_VAR
    return table;
}

uint8_t SeedOf(const EntryCase& c) { return uint8_t(1 + 3 * size_t(c.slot)); }

class SvExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_fake.Ok());
        m_fake.Reset();
        UseNoFake();
    }
    void TearDown() override
    {
        SVLibClose();
        UseNoFake();
    }
    size_t OutsideInits() const
    {
        size_t n = 0;
        for (const auto& call : m_fake.Calls())
            n += call.name == "SVLibInit";
        return n;
    }

    FakeSvsControl m_fake{FakePath("full")};
};

TEST_F(SvExports, EveryEntryPointAnswersItsOwnCodeWhileNothingIsLoaded)
{
    const auto table = AllEntryPoints();
    ASSERT_EQ(table.size(), 75u);
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(SeedOf(c)).result, c.unloadedResult);
    }
    EXPECT_EQ(m_fake.CallCount(), 0u);
}

TEST_F(SvExports, EveryEntryPointForwardsItsArgumentsAndReturnsTheOutsideResult)
{
    UseFake("full");
    auto table = AllEntryPoints();
    // SVLibClose unloads, so it goes last.
    std::rotate(table.begin() + size_t(FakeSlot::SVLibClose), table.begin() + size_t(FakeSlot::SVLibClose) + 1, table.end());
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const size_t before = m_fake.CallCount();
        const Outcome out = c.call(SeedOf(c));
        EXPECT_EQ(out.result, FakeSvsResult(c.slot));
        EXPECT_TRUE(out.argumentsUnchanged);
        ASSERT_EQ(m_fake.CallCount(), before + 1);
        FakeSvsCall received;
        ASSERT_TRUE(m_fake.GetCall(before, &received));
        EXPECT_EQ(received.name, c.name);
        EXPECT_EQ(received.args, out.sent);
        if (c.slot == FakeSlot::SVLibInit) {
            EXPECT_EQ(received.texts, (std::vector<std::string>{kTlPath, kRoot, kCache, kClProtocol}));
        }
        if (c.slot == FakeSlot::SVLogTraceA) {
            EXPECT_EQ(received.traced, kTraced);
        }
    }
    // Closed: the forwarders answer -1003 again and reach nothing.
    const size_t closed = m_fake.CallCount();
    for (const auto& c : table) {
        if (c.slot == FakeSlot::SVLibInit || c.slot == FakeSlot::SVLibClose)
            continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(SeedOf(c)).result, SV_RESULT_NOT_AVAILABLE);
    }
    EXPECT_EQ(m_fake.CallCount(), closed);
}

TEST_F(SvExports, CloseTwiceThenCallThenInitReloads)
{
    UseFake("full");
    ASSERT_EQ(SVLibInit("", "", "", ""), 0);
    EXPECT_EQ(SVLibClose(), FakeSvsResult(FakeSlot::SVLibClose));
    EXPECT_EQ(SVLibClose(), SV_RESULT_NOT_LOADED);
    EXPECT_EQ(SVDeviceClose(nullptr), SV_RESULT_NOT_AVAILABLE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVLibInit("", "", "", ""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), FakePath("full"));
    EXPECT_EQ(SVDeviceClose(nullptr), FakeSvsResult(FakeSlot::SVDeviceClose));
    EXPECT_EQ(OutsideInits(), 2u);
}

TEST_F(SvExports, InitOfALoadedLibraryCallsTheOutsideInitWithoutReloading)
{
    UseFake("full");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVLibInit("", "", "", ""), 0);
    EXPECT_EQ(SVLibInit("", "", "", ""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), FakePath("full")); // one load, one path
    EXPECT_EQ(OutsideInits(), 2u);
}

TEST_F(SvExports, ALibraryMissingOneNameIsRefusedWholeAndTriedAgainLater)
{
    UseFake("missing");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVLibInit("", "", "", ""), SV_RESULT_LOAD_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), FakePath("missing"));
    EXPECT_EQ(dlopen(FakePath("missing").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "freed again";
    EXPECT_EQ(SVDeviceClose(nullptr), SV_RESULT_NOT_AVAILABLE);
    EXPECT_EQ(SVLibClose(), SV_RESULT_NOT_LOADED);

    UseFake("full");
    EXPECT_EQ(SVLibInit("", "", "", ""), 0);
    EXPECT_EQ(SVDeviceClose(nullptr), FakeSvsResult(FakeSlot::SVDeviceClose));
}

TEST_F(SvExports, AFailingOutsideInitLeavesTheLibraryLoaded)
{
    FakeSvsControl failing(FakePath("initfail"));
    ASSERT_TRUE(failing.Ok());
    failing.Reset();
    UseFake("initfail");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SVLibInit("", "", "", ""), kFakeInitFailure);
    EXPECT_EQ(SVDeviceClose(nullptr), FakeSvsResult(FakeSlot::SVDeviceClose));
    EXPECT_EQ(SVLibInit("", "", "", ""), kFakeInitFailure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), FakePath("initfail"));
    EXPECT_EQ(failing.CallCount(), 3u);
    EXPECT_EQ(SVLibClose(), FakeSvsResult(FakeSlot::SVLibClose));
}

TEST_F(SvExports, OnlyAnAbsoluteFolderIsLoaded)
{
    for (const char* folder : {"", "relative/folder"}) {
        SCOPED_TRACE(folder);
        setenv("SVS_SDK_BIN_64", folder, 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(SVLibInit("", "", "", ""), SV_RESULT_LOAD_FAILED);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(SVDeviceClose(nullptr), SV_RESULT_NOT_AVAILABLE);
    }
}

// A library that calls its own interface, or a callback running inside one of its calls, reaches
// the SDK's export of that name (the SDK library is earlier in the global scope). A forwarder
// goes through; SVLibInit and SVLibClose cannot restart or unload the library under the call
// that is running on the same thread, and answer -1003. Nothing waits for itself.
TEST_F(SvExports, CallsMadeFromInsideTheOutsideSdkNeverWaitForThemselves)
{
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "SVLibSystemGetCount"), reinterpret_cast<void*>(&SVLibSystemGetCount));
    struct Case {
        const char* outer;
        const char* inner;
        int32_t nested;
    };
    const Case cases[] = {
        {"SVLibInit", "SVLibSystemGetCount", FakeSvsResult(FakeSlot::SVLibSystemGetCount)},
        {"SVLibInit", "SVLibInit", SV_RESULT_NOT_AVAILABLE},
        {"SVLibInit", "SVLibClose", SV_RESULT_NOT_AVAILABLE},
        {"SVDeviceClose", "SVLibClose", SV_RESULT_NOT_AVAILABLE},
        {"SVDeviceClose", "SVLibInit", SV_RESULT_NOT_AVAILABLE},
    };
    UseFake("full");
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + " -> " + c.inner);
        m_fake.Reset();
        m_fake.Nest(c.outer, c.inner);
        EXPECT_EQ(SVLibInit("", "", "", ""), 0);
        EXPECT_EQ(SVDeviceClose(nullptr), FakeSvsResult(FakeSlot::SVDeviceClose)); // still loaded
        bool seen = false;
        for (const auto& call : m_fake.Calls())
            if (call.name == c.outer) {
                EXPECT_EQ(call.nestedResult, c.nested);
                seen = true;
            }
        EXPECT_TRUE(seen);
        EXPECT_EQ(SVLibClose(), FakeSvsResult(FakeSlot::SVLibClose));
    }
    testing::internal::GetCapturedStdout();
}

// The start-up in this process: its texts on the debugger output, the filtered list it hands to
// the outside SVLibInit, and the log line.
class Startup : public SvExports {
protected:
    void SetUp() override
    {
        SvExports::SetUp();
        for (const char* name : {"SVS_GENICAM_ROOT", "GENICAM_GENTL64_PATH", "SVS_GENICAM_CLPROTOCOL", "SVS_GENICAM_CACHE"})
            unsetenv(name);
    }
    std::vector<std::string> RunStartup()
    {
        CZKR_Log4z log;
        log.m_bLogFile = 0;
        std::vector<std::string> texts;
        zkr::os::SetDebugSink([&](const char* text) { texts.emplace_back(text); });
        testing::internal::CaptureStdout();
        GenICamStartup(&log);
        testing::internal::GetCapturedStdout();
        zkr::os::SetDebugSink({});
        ZKR_LogManagerStop();
        return texts;
    }
};

TEST_F(Startup, KeepsOnlyTheVendorsTransportLayersEachFollowedByASemicolon)
{
    struct Case {
        const char* raw;
        std::vector<std::string> pieces;
        const char* filtered;
    };
    const Case cases[] = {
        {"/a/tl;/b/SVS-VISTEK/tl;/c/tl", {"/a/tl", "/b/SVS-VISTEK/tl", "/c/tl"}, "/b/SVS-VISTEK/tl;"},
        {"/a/tl;/c/tl", {"/a/tl", "/c/tl"}, ""},
        {"/a/svs-vistek/tl;/b/Svs-Vistek", {"/a/svs-vistek/tl", "/b/Svs-Vistek"}, ""},
        {";;/a/SVS-VISTEK;;/b/SVS-VISTEK/x;;", {"/a/SVS-VISTEK", "/b/SVS-VISTEK/x"}, "/a/SVS-VISTEK;/b/SVS-VISTEK/x;"},
        {nullptr, {}, ""},
    };
    UseFake("full");
    setenv("SVS_GENICAM_ROOT", "/root", 1);
    setenv("SVS_GENICAM_CLPROTOCOL", "/cl", 1);
    setenv("SVS_GENICAM_CACHE", "/cache", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw ? c.raw : "(not set)");
        if (c.raw)
            setenv("GENICAM_GENTL64_PATH", c.raw, 1);
        else
            unsetenv("GENICAM_GENTL64_PATH");
        m_fake.Reset();
        g_bSVSSdkReady = 0;
        const auto texts = RunStartup();

        std::vector<std::string> expected = {"SVS_GENICAM_ROOT", "/root", "GENICAM_GENTL64_PATH", c.raw ? c.raw : ""};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        for (const char* text : {"GENICAM_GENTL64_PATH--NEW", c.filtered, "SVS_GENICAM_CLPROTOCOL", "/cl", "SVS_GENICAM_CACHE", "/cache"})
            expected.emplace_back(text);
        ASSERT_EQ(texts.size(), expected.size() + 1);
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end() - 1), expected);
        EXPECT_NE(texts.back().find("ZKR_SVS:: SVS Camera SDK initalized"), std::string::npos) << texts.back();

        const auto calls = m_fake.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].texts, (std::vector<std::string>{c.filtered, "/root", "/cache", "/cl"}));
        EXPECT_EQ(g_bSVSSdkReady, 1);
        GenICamShutdown();
        EXPECT_EQ(SVDeviceClose(nullptr), SV_RESULT_NOT_AVAILABLE);
    }
}

} // namespace
