#include "fl/util/lexicographical_iless.hpp"

#include <cstddef>

namespace foundation { namespace core { namespace util {

namespace {

signed char upper(char c) noexcept
{
    const signed char s = static_cast<signed char>(c);
    return s >= 'a' && s <= 'z' ? static_cast<signed char>(s - ('a' - 'A')) : s;
}

} // namespace

bool lexicographical_iless::operator()(const std::string& left, const std::string& right) const noexcept
{
    const std::size_t common = left.size() < right.size() ? left.size() : right.size();
    for (std::size_t i = 0; i < common; ++i) {
        const signed char l = upper(left[i]);
        const signed char r = upper(right[i]);
        if (l != r)
            return l < r;
    }
    return left.size() < right.size();
}

}}} // namespace foundation::core::util
