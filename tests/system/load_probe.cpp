// Loads the library named by its argument with dlopen, as a plug-in host does, so that the
// library's load-time objects are built under the loader's lock; prints "loaded" when it is.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
    }
    std::printf("loaded\n");
    return 0;
}
