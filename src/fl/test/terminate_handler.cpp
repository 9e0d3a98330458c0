#include "fl/test/terminate_handler.hpp"

#include <cstdlib>

#include "fl/diag/terminate_mode.hpp"

namespace foundation { namespace core { namespace test {

terminate_handler::terminate_handler()
{
    diag::detail::build_terminate_handler();
    bool& flag = diag::detail::terminate_test_flag();
    if (flag)
        std::abort();
    flag = true;
}

terminate_handler::~terminate_handler()
{
    diag::detail::build_terminate_handler();
    bool& flag = diag::detail::terminate_test_flag();
    if (!flag)
        std::abort();
    flag = false;
}

bool terminate_handled()
{
    return diag::detail::handling_terminate_exception(nullptr);
}

bool terminate_handled(const std::string& message)
{
    return diag::detail::handling_terminate_exception(&message);
}

}}} // namespace foundation::core::test

bool fl_diag_terminate()
{
    return true;
}
