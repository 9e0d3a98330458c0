// Feeds arbitrary text to the pipe-descriptor parser. Text it accepts must print back to a text
// that parses to the same descriptor; text it refuses must raise only the parser's own errors.
#include <cstddef>
#include <cstdint>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "fl/process/iopipe_descriptor.hpp"
#include "fuzz_check.hpp"

using descriptor_impl = foundation::core::process::sysdep::windows::iopipe_descriptor_impl;
using zrfl_fuzz::check;

namespace {

std::string printed(const descriptor_impl& impl)
{
    std::ostringstream out;
    impl.serialize(out);
    return out.str();
}

descriptor_impl parsed(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return descriptor_impl(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        first = printed(parsed(text));
    } catch (const std::runtime_error&) {
        return 0;
    } catch (const boost::numeric::bad_numeric_cast&) {
        return 0;
    }
    std::string second;
    try {
        second = printed(parsed(first));
    } catch (...) {
        check(false); // the printed form of a descriptor is always accepted
    }
    check(first == second);
    return 0;
}
