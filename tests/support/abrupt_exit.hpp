// Evidence of an abrupt process end: work that an orderly exit would finish and that an immediate
// end must leave undone. For children of death tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace zrfl_test {

// Leaves "buffered" in the buffer of a stream on standard error and registers an atexit handler
// that writes "atexit" there: an immediate end of the process shows neither.
inline void leave_work_for_an_orderly_exit()
{
    // A stream of its own on standard error, fully buffered (it does not write to a terminal).
    std::FILE* stream = ::fdopen(::dup(STDERR_FILENO), "w");
    std::setvbuf(stream, nullptr, _IOFBF, 256);
    std::fputs("buffered", stream);
    std::atexit([] {
        const ssize_t written = ::write(STDERR_FILENO, "atexit", 6);
        static_cast<void>(written);
    });
}

} // namespace zrfl_test
