/* A C application built against the installed SDK only (found by pkg-config): it scans the
 * cameras, then opens each one in turn, streams frames to a callback until it has seen a few,
 * and closes it again.
 *
 * Usage: stream_all <expected number of cameras>
 * Exit status 0 when every camera streamed; the reason for a failure on standard error. */
#define _POSIX_C_SOURCE 200809L

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <KX_SDK.h>

/* A scan checks the camera count, then each index goes through open, callback, start, wait, stop
   and close, and the callback's counters decide the result. WAIT_MS bounds the wait for
   FRAMES_WANTED frames on each camera, so 3 silent cameras add about 30 s. */
enum { FRAMES_WANTED = 5, WAIT_MS = 10000 };

/* Shared between StreamOne, which owns it on its stack, and OnFrame, which gets its address as the
   user pointer. The fields are atomic so that the callback may run on another thread than the
   polling loop. */
typedef struct Stream {
    atomic_uint frames;
    atomic_uint width;
    atomic_uint height;
} Stream;

static void OnFrame(DEVICE_HANDLE device, FrameInfo frame, void* user)
{
    Stream* stream = (Stream*)user;
    (void)device;
    /* Empty frames are not counted, so a camera that delivers only those runs into the time limit. */
    if (frame.Buffer != NULL && frame.Size != 0) {
        atomic_store(&stream->width, frame.Width);
        atomic_store(&stream->height, frame.Height);
        /* The count goes up last: whoever reads 5 here also sees a width and height stored by the
           fifth frame or a later one. */
        atomic_fetch_add(&stream->frames, 1u);
    }
}

static void SleepMs(long ms)
{
    /* The nanosecond part has to stay below one second, hence the split: 1500 ms becomes 1 s and
       500000000 ns. */
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Returns 1 so that a caller can report and set its failure flag, or return, in one statement. */
static int Fail(const char* what, int32_t index, RESULT_CODE result)
{
    fprintf(stderr, "stream_all: %s (camera %d) failed: 0x%04X\n", what, (int)index, (unsigned)result);
    return 1;
}

/* Opens camera `index` of the whole table, streams until FRAMES_WANTED frames arrived. */
static int StreamOne(int32_t index)
{
    DeviceInfo info = {0};
    /* The index counts within the family given, so this call and KX_DeviceOpen must both pass
       FAMILY_ANY to mean the same camera. */
    RESULT_CODE r = KX_DeviceGetInfo(&index, &info, DEVICE_INDEX, FAMILY_ANY);
    if (r != RESULT_OK)
        return Fail("KX_DeviceGetInfo", index, r);
    const char* family = info.Family == FAMILY_USB ? "USB3" : info.Family == FAMILY_DRN ? "DRN" : "other";
    const UsbDeviceInfo* record = (const UsbDeviceInfo*)info.FamilyRecord;

    DEVICE_HANDLE device = NULL;
    r = KX_DeviceOpen(&index, &device, DEVICE_INDEX, FAMILY_ANY);
    if (r != RESULT_OK)
        return Fail("KX_DeviceOpen", index, r);

    Stream stream;
    atomic_init(&stream.frames, 0u);
    atomic_init(&stream.width, 0u);
    atomic_init(&stream.height, 0u);
    /* From here on the device is open, so errors set this flag instead of returning, and control
       still reaches the close below. */
    int failed = 0;
    r = KX_SetFrameCallback(device, OnFrame, &stream, FRAME_CALLBACK_RAW);
    if (r != RESULT_OK)
        failed = Fail("KX_SetFrameCallback", index, r);
    if (!failed && (r = KX_CaptureStart(device)) != RESULT_OK)
        failed = Fail("KX_CaptureStart", index, r);
    if (!failed) {
        /* Polls every 10 ms, at most 1000 times. The time counted is the sleep asked for, not a
           measured one. */
        for (int waited = 0; atomic_load(&stream.frames) < FRAMES_WANTED && waited < WAIT_MS; waited += 10)
            SleepMs(10);
        r = KX_CaptureStop(device);
        if (r != RESULT_OK)
            failed = Fail("KX_CaptureStop", index, r);
        /* Read again after the stop, so a fifth frame that came in while stopping still counts. */
        if (atomic_load(&stream.frames) < FRAMES_WANTED) {
            fprintf(stderr, "stream_all: camera %d sent %u frames in %d ms\n", (int)index,
                    atomic_load(&stream.frames), WAIT_MS);
            failed = 1;
        }
    }
    /* Taken back on every path, since the registered pointer refers to a local that ends with this
       function. */
    KX_SetFrameCallback(device, NULL, NULL, FRAME_CALLBACK_RAW);
    r = KX_DeviceClose(&device);
    if (r != RESULT_OK)
        failed = Fail("KX_DeviceClose", index, r);
    if (!failed)
        printf("camera %d: %s %.20s, %u frames of %ux%u\n", (int)index, family,
               record != NULL ? record->SerialNumber : "?", atomic_load(&stream.frames),
               atomic_load(&stream.width), atomic_load(&stream.height));
    return failed;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: stream_all <expected number of cameras>\n");
        return 2;
    }
    const int expected = atoi(argv[1]);
    uint8_t count = 0;
    const RESULT_CODE r = KX_DeviceScan(&count, FAMILY_ANY);
    /* The index -1 stands for no particular camera, as the scan concerns them all. */
    if (r != RESULT_OK)
        return Fail("KX_DeviceScan", -1, r);
    if (count != expected) {
        fprintf(stderr, "stream_all: found %u cameras, expected %d\n", (unsigned)count, expected);
        return 1;
    }
    int failed = 0;
    /* StreamOne runs for every index even after a failure, so one run reports all the cameras that
       do not stream. */
    for (int32_t i = 0; i < count; ++i)
        failed |= StreamOne(i);
    return failed;
}
