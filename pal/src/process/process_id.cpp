#include "zrpal/process/process_id.hpp"

#include <unistd.h>

int _getpid() noexcept
{
    return ::getpid();
}
