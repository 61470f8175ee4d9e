// Loads and unloads the SDK library by path, twice, so its application object is built and
// destroyed twice in one process. Exit codes: 0 fine, 2 a load failed, 3 still loaded after close.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    for (int round = 0; round < 2; ++round) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        dlclose(library);
        if (void* still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(still);
            return 3;
        }
    }
    return 0;
}
