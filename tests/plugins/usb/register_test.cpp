// The plug-in's register protocol against the emulated camera's request log: the exact bytes
// of every request, the acceptance of replies, the register operations per sensor type and
// space, the refusal while lost, the stream restart and the chunked bulk read.
#include <cstring>

#include "camera_fixture.h"

using namespace zkr;
using emu::ControlFault;
using emu::UsbRequest;

namespace {

class Registers : public test::CameraTest {};

// Each int is cut to its low 8 bits, so an entry above 0xFF would wrap without a compile error.
// Keep the entries within 0 to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

TEST_F(Registers, WriteAndReadSendTheExactRequests)
{
    Connect("PX_K0860M");
    ASSERT_TRUE(camera->WriteFPGA(0xFF17, 0x01020304, 10));
    uint32_t value = 0;
    ASSERT_TRUE(camera->ReadFPGA(0xFF17, &value, 10));
    EXPECT_EQ(value, 0x01020304u);
    ASSERT_TRUE(camera->ResetFifo());

    // Two requests for the write (command, then acknowledgement), two for the read (command, then
    // reply) and one for the FIFO reset make five. The size is an ASSERT because the loop below
    // indexes the log up to 4.
    const std::vector<UsbRequest> log = model->Requests();
    ASSERT_EQ(log.size(), 5u);
    // Both command frames carry the register address high byte first at offsets 3 and 4, so 0xFF17
    // becomes FF 17. The write frame also has its value high byte first at offsets 8 to 11, after
    // the 0xA1 mark, so 0x01020304 becomes 1, 2, 3, 4. The acknowledgement of a write is requested
    // with 16 bytes, the reply to a read with 64.
    const struct {
        UsbRequest::Kind kind;
        uint8_t type, request;
        uint32_t length;
        std::vector<uint8_t> data;
    } expected[] = {
        {UsbRequest::Kind::ControlOut, 0x20, 0x01, 16,
         Bytes({0xA0, 0, 0, 0xFF, 0x17, 0x0D, 0x0A, 0xA1, 1, 2, 3, 4, 0x0D, 0x0A, 0, 0})},
        {UsbRequest::Kind::ControlIn, 0xA0, 0x81, 16, {}},
        {UsbRequest::Kind::ControlOut, 0x20, 0x01, 16, Bytes({0xB0, 0, 0, 0xFF, 0x17, 0x1D, 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {UsbRequest::Kind::ControlIn, 0xA0, 0x81, 64, {}},
        {UsbRequest::Kind::ControlOut, 0x40, 0x57, 0, {}},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].kind, expected[i].kind);
        EXPECT_EQ(log[i].requestType, expected[i].type);
        EXPECT_EQ(log[i].request, expected[i].request);
        EXPECT_EQ(log[i].value, 0);
        EXPECT_EQ(log[i].index, 0);
        EXPECT_EQ(log[i].length, expected[i].length);
        // The payload is compared for outgoing requests only. Incoming entries leave the expected
        // data empty, and what they brought is covered by the value read back above.
        if (log[i].kind == UsbRequest::Kind::ControlOut) {
            EXPECT_EQ(log[i].data, expected[i].data);
        }
    }
    // The settle time passes between a command and its reply, on the replaceable clock.
    EXPECT_GE(log[1].timeUs - log[0].timeUs, 10000u);
    // The last argument of WriteFPGA and ReadFPGA is the settle time in milliseconds: 10 there
    // must show up as at least 10000 microseconds here, for the read as well as for the write.
    EXPECT_GE(log[3].timeUs - log[2].timeUs, 10000u);
    EXPECT_TRUE(Logged("ZKRUSB::WriteFPGA(0xFF17=0x01020304)->(Write Bytes : 16[ a0  00  00  ff  17  0d  0a  a1  01  "
                       "02  03  04  0d  0a  00  00 ]) !"));
    EXPECT_TRUE(Logged("ZKRUSB::ResetFifo(REQ_VENDOR-0x57) !"));
}

TEST_F(Registers, AcceptsOnlyWellFormedReplies)
{
    Connect("PX_K0860M");
    model->SetRegister(0xFF17, 0x11223344);
    // A fault names its kind, the request it hits, a register or -1, then a reply length or byte
    // offset. A trailing 2 makes it last for two requests, so it meets the write and then the
    // read. Without it the write uses the fault up, which is why the two acknowledgement cases
    // expect the following read to succeed.
    const struct {
        const char* what;
        ControlFault fault;
        bool writeOk;
        bool readOk;
        const char* writeLog;  // level-4 line, if any
    } cases[] = {
        {"reply 15 bytes", {ControlFault::Kind::ReplyLength, 0x81, -1, 15, 2}, false, false, nullptr},
        {"reply 17 bytes", {ControlFault::Kind::ReplyLength, 0x81, -1, 17, 2}, false, false,
         "ZKRUSB::WriteFPGA(0xFF17=0x00000005)->(Read failed) !"},
        {"write ack byte 0", {ControlFault::Kind::BadMagic, 0x81, -1, 0}, false, true, nullptr},
        {"write ack byte 8", {ControlFault::Kind::BadMagic, 0x81, -1, 8}, false, true, nullptr},
        {"unchecked byte 7", {ControlFault::Kind::BadMagic, 0x81, -1, 7, 2}, true, true, nullptr},
        {"failed command", {ControlFault::Kind::Fail, 0x01, -1, 0, 2}, false, false,
         "ZKRUSB::WriteFPGA(0xFF17=0x00000005)->(write failed) !"},
        {"failed reply", {ControlFault::Kind::Fail, 0x81, -1, 0, 2}, false, false,
         "ZKRUSB::WriteFPGA(0xFF17=0x00000005)->(Read failed) !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->ClearFaults();
        model->InjectControlFault(c.fault);
        // Two cases expect the same "Read failed" line, so a line left over from an earlier case
        // would satisfy a later one if the log were kept.
        debug.Clear();
        EXPECT_EQ(camera->WriteFPGA(0xFF17, 5, 10), c.writeOk);
        if (c.writeLog) {
            EXPECT_TRUE(Logged(c.writeLog));
        }
        // The write above may have stored 5, even where its acknowledgement was then rejected.
        // Setting the register again gives the read a known value that differs from 5.
        model->SetRegister(0xFF17, 0x11223344);
        // The preset shows that ReadFPGA clears the output when it fails: the caller gets 0,
        // neither the old 0xDEAD nor a part of a bad reply.
        uint32_t value = 0xDEAD;
        EXPECT_EQ(camera->ReadFPGA(0xFF17, &value, 10), c.readOk);
        EXPECT_EQ(value, c.readOk ? 0x11223344u : 0u);
    }
    // The read reply's own marks, 0x55 at 4 and 0xAA at 5.
    for (uint32_t at : {4u, 5u}) {
        model->ClearFaults();
        model->InjectControlFault({ControlFault::Kind::BadMagic, 0x81, -1, at});
        uint32_t value = 7;
        EXPECT_FALSE(camera->ReadFPGA(0xFF17, &value, 10));
        EXPECT_EQ(value, 0u);
    }
}

TEST_F(Registers, RegValueSetAndGetPerSensorTypeAndSpace)
{
    // In space 1 the sensor register is reached through a packed word. For 0xC001 it is the low
    // address byte, the value byte and the high address byte: 0x1234 and 0xAB give 0x0034AB12,
    // written to 0x8000. For 0xC002 it is low address, high address, value and 0x81: 0x3412AB81,
    // written to 0x1000. The value is cut to 8 bits, so 0x1FF packs as FF. For 0xC004 space 1 is a
    // plain register write. In space 0 the address is cut to 16 bits, so 0x1FF17 reaches 0xFF17.
    struct Case {
        const char* product;
        uint32_t sensorType;
        uint8_t space;
        uint32_t address, value;
        int32_t reg;        // register written or read; -1: no transfer
        uint32_t word;      // the word written
        RESULT_CODE set, get;
    } cases[] = {
        {"PX_K0310M", 0xC001, 0, 0x1FF17, 0x1234, 0xFF17, 0x1234, RESULT_OK, RESULT_OK},
        {"PX_K0310M", 0xC001, 1, 0x9000, 0x1234, 0x8000, 0x00003490, RESULT_OK, RESULT_OK},
        {"PX_K0310M", 0xC001, 1, 0x1234, 0xAB, 0x8000, 0x0034AB12, RESULT_OK, RESULT_OK},
        {"PX_K0310M", 0xC001, 2, 0x1234, 1, -1, 0, RESULT_NOT_SUPPORTED, RESULT_NOT_SUPPORTED},
        {"PX_K4100C", 0xC002, 1, 0x1234, 0xAB, 0x1000, 0x3412AB81, RESULT_OK, RESULT_OK},
        {"PX_K4100M", 0xC003, 1, 0x0056, 0x1FF, 0x1000, 0x5600FF81, RESULT_OK, RESULT_OK},
        {"PX_K4100M", 0xC007, 1, 0x00A0, 0x01, 0x1000, 0xA0000181, RESULT_OK, RESULT_OK},
        {"PX_K4100C", 0xC008, 0, 0xFF1C, 3, 0xFF1C, 3, RESULT_OK, RESULT_OK},
        {"PX_K0860M", 0xC004, 1, 0xFF1C, 3, 0xFF1C, 3, RESULT_OK, RESULT_OK},
        {"PX_K0860M", 0xC004, 3, 0xFF1C, 3, -1, 0, RESULT_NOT_SUPPORTED, RESULT_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sensorType << " space " << int(c.space) << " @" << c.address);
        emu::UsbCameraConfig config;
        config.sensorType = c.sensorType;
        Connect(c.product, config, c.sensorType);
        EXPECT_EQ(camera->RegValueSet(c.space, c.address, c.value), c.set);
        auto commands = model->RegisterCommands();
        if (c.reg < 0) {
            EXPECT_TRUE(commands.empty());
        } else {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_TRUE(commands[0].write);
            EXPECT_EQ(commands[0].address, c.reg);
            EXPECT_EQ(commands[0].value, c.word);
        }
        // Clearing here leaves the read as the sole register command in the log, which the size
        // check below depends on.
        model->ClearRequests();
        uint32_t value = 99;
        EXPECT_EQ(camera->RegValueGet(c.space, c.address, &value), c.get);
        commands = model->RegisterCommands();
        if (c.reg >= 0) {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_FALSE(commands[0].write);
            // Sensor registers are read through a window, not through the packed word: the base
            // 0x1000 or 0x8000 is added to the address. The sum wraps at 16 bits, so 0x8000 +
            // 0x9000 is read at 0x1000, while 0x8000 + 0x1234 is read at 0x9234.
            uint16_t readAt = uint16_t(c.address);
            if (c.space == 1 && c.reg == 0x1000)
                readAt = uint16_t(0x1000 + c.address);
            else if (c.space == 1 && c.reg == 0x8000)
                readAt = uint16_t(0x8000 + c.address);
            EXPECT_EQ(commands[0].address, readAt);
            // What was written reads back: the sensor registers hold the low 8 bits.
            EXPECT_EQ(value, c.space == 1 && uint32_t(c.reg) != c.address ? (c.value & 0xFF) : c.value);
        } else {
            EXPECT_TRUE(commands.empty());
        }
        // A null output gives RESULT_INVALID_PARAMETER in the unsupported spaces too, so this
        // check has to come before the one for the space.
        EXPECT_EQ(camera->RegValueGet(c.space, c.address, nullptr), RESULT_INVALID_PARAMETER);
        // The bus is a singleton that outlives the loop body. The camera is released before its
        // device is removed, and the next case then connects to an empty bus.
        camera.reset();
        emu::UsbBus::Instance().RemoveAll();
    }
}

TEST_F(Registers, LostCameraRefusesWithoutATransfer)
{
    Connect("PX_K0310M");
    // Only lost together with not connected refuses. Either flag alone lets the transfers through,
    // so a camera marked lost that is connected again works before its lost flag is cleared.
    const struct {
        uint32_t lost, connected;
        RESULT_CODE result;
    } states[] = {{1, 0, RESULT_NOT_SUPPORTED}, {1, 1, RESULT_OK}, {0, 1, RESULT_OK}, {0, 0, RESULT_OK}};
    for (const auto& s : states) {
        SCOPED_TRACE(testing::Message() << "lost " << s.lost << " connected " << s.connected);
        camera->m_bLost = s.lost;
        camera->m_bConnected = s.connected;
        model->ClearRequests();
        uint32_t value = 1234;
        EXPECT_EQ(camera->RegValueSet(0, 0xFF17, 1), s.result);
        EXPECT_EQ(camera->RegValueGet(0, 0xFF17, &value), s.result);
        EXPECT_EQ(camera->ResetFifo(), s.result == RESULT_OK);
        EXPECT_EQ(camera->RestartStream(), s.result == RESULT_OK);
        if (s.result != RESULT_OK) {
            EXPECT_TRUE(model->Requests().empty());
            EXPECT_EQ(value, 1234u);  // untouched
        }
    }
    // A closed device fails every exchange cleanly.
    camera->m_bLost = 0;
    // Both flags are 0 here, a state the loop above has shown to be accepted. The failures below
    // therefore come from the closed device and not from the lost check.
    camera->CloseUsbDevice();
    uint32_t value = 0;
    EXPECT_EQ(camera->RegValueGet(0, 0xFF00, &value), RESULT_NOT_SUPPORTED);
    uint8_t buffer[64];
    // Preset to 5 so that the check below proves the count is set to 0 on failure.
    uint32_t got = 5;
    EXPECT_FALSE(camera->ReadBulkData(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(model->StaleSessionUses(), 0u);
}

TEST_F(Registers, RestartStreamOrder)
{
    Connect("PX_K0860M");
    camera->m_nWidth = 640;
    camera->m_nHeight = 480;
    ASSERT_TRUE(camera->RestartStream());
    // Addresses are logged in decimal: 2912, 2913 and 2914 are 0x0B60, 0x0B61 and 0x0B62. Replies
    // are not entered in the list but must come 5 ms or more after the latest command.
    std::vector<std::string> wire;
    uint64_t previous = 0;
    for (const UsbRequest& r : model->Requests()) {
        if (const auto c = emu::DecodeRegisterCommand(r)) {
            wire.push_back((c->write ? "W" : "R") + std::to_string(c->address) + "=" + std::to_string(c->value));
            previous = r.timeUs;
        } else if (r.kind == UsbRequest::Kind::ControlIn) {
            EXPECT_GE(r.timeUs - previous, 5000u);  // 5 ms settle
        } else if (r.kind == UsbRequest::Kind::ControlOut && r.request == 0x57) {
            wire.push_back("FIFO");
        } else if (r.kind == UsbRequest::Kind::PipeReset) {
            wire.push_back("PIPE");
        }
    }
    // The order is the point of the test: the stream is switched off, the FIFO emptied and the new
    // size written before the pipe is reset, and the stream is switched on last, when all of this
    // is in place.
    EXPECT_EQ(wire, (std::vector<std::string>{"W2912=0", "FIFO", "W2913=640", "W2914=480", "PIPE", "W2912=1"}));
    EXPECT_TRUE(model->Streaming());
}

TEST_F(Registers, BulkReadsInTransfersOfFourMiB)
{
    emu::UsbCameraConfig config;
    config.frameRate = 0;
    config.pixelBits = 8;
    Connect("PX_K0860M", config);
    const uint32_t big = 2592 * 2056;  // 8-bit frame of 5,329,152 bytes
    ASSERT_TRUE(camera->WriteFPGA(0x0B60, 1, 5));
    camera->SetBulkTimeout(2000);
    std::vector<uint8_t> buffer(3 * 0x400000);
    const auto transfers = [&] {
        std::vector<uint32_t> lengths;
        for (const UsbRequest& r : model->Requests())
            if (r.kind == UsbRequest::Kind::BulkIn)
                lengths.push_back(r.length);
        model->ClearRequests();
        return lengths;
    };
    // An ASSERT inside a lambda returns from the lambda alone. A failed reset is recorded, but the
    // test body carries on.
    const auto fifo = [&] { ASSERT_TRUE(camera->ResetFifo()); };
    // The third case asks for 5,329,920 bytes, which is the frame plus 84 bytes rounded up to a
    // multiple of 1024. The second transfer then brings 1,134,932 of the 1,135,616 bytes asked. In
    // the fourth case the second transfer ends short as well, so the last 5 bytes are never
    // requested and the read still succeeds.
    struct Case {
        uint32_t length;
        bool ok;
        uint32_t received;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {0x400000, true, 0x400000, {0x400000}},
        {0x400001, true, 0x400001, {0x400000, 1}},
        {(big + 1107) & ~1023u, true, big + 84, {0x400000, ((big + 1107) & ~1023u) - 0x400000}},
        {2 * 0x400000 + 5, true, big + 84, {0x400000, 0x400000}},  // the second one ends short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        fifo();
        model->ClearRequests();
        uint32_t received = 0;
        EXPECT_EQ(camera->ReadBulkData(buffer.data(), c.length, &received), c.ok);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(transfers(), c.lengths);
    }
    // A failing second transfer ends the read with its result and the bytes so far.
    fifo();
    model->ClearRequests();
    // The limit falls 10 bytes into the second transfer. The count must include those 10 bytes on
    // top of the full first transfer, although the call returns false.
    model->UnplugAfterBulkBytes(0x400000 + 10);
    uint32_t received = 0;
    EXPECT_FALSE(camera->ReadBulkData(buffer.data(), (big + 1107) & ~1023u, &received));
    EXPECT_EQ(received, 0x400000u + 10);
}

} // namespace
