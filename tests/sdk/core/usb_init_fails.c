/* Preloaded into a child program: the system's USB library refuses to start, as it does where
   the kernel's USB interfaces are missing. */
struct libusb_context;

int libusb_init(struct libusb_context** context)
{
    (void)context;
    return -99; /* LIBUSB_ERROR_OTHER */
}
