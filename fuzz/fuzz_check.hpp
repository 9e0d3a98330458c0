// What the fuzz targets use to report a broken property: abort, so that libFuzzer keeps the input.
#pragma once

#include <cstdlib>

namespace zrfl_fuzz {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace zrfl_fuzz
