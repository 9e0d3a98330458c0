/*
 * Copies everything written to one UTF-16 stream buffer to a list of targets, in list order. No
 * put area is set, so writes and flushes go straight through, and an operation succeeds only if it
 * succeeds on all targets. With an empty list everything succeeds and the text is dropped.
 */
#include "fl/io/ustreambuf_aggregator.hpp"

#include <stdexcept>

#include <boost/make_shared.hpp>

namespace foundation { namespace core { namespace io {

namespace {

using buffer_ptr = boost::shared_ptr<std::basic_streambuf<char16_t>>;

class ustreambuf_aggregator : public std::basic_streambuf<char16_t> {
public:
    explicit ustreambuf_aggregator(const std::vector<buffer_ptr>& targets) : targets_(targets) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        bool ok = true;
        // The target call stands left of && so that a target that fails does not keep the later
        // ones from getting the character.
        for (const buffer_ptr& target : targets_)
            ok = !traits_type::eq_int_type(target->sputc(traits_type::to_char_type(c)), traits_type::eof()) &&
                 ok;
        return ok ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char_type* s, std::streamsize n) override
    {
        bool ok = true;
        for (const buffer_ptr& target : targets_)
            ok = target->sputn(s, n) == n && ok;
        return ok ? n : 0;
    }

    int sync() override
    {
        bool ok = true;
        for (const buffer_ptr& target : targets_)
            ok = target->pubsync() == 0 && ok;
        return ok ? 0 : -1;
    }

private:
    std::vector<buffer_ptr> targets_;
};

} // namespace

buffer_ptr make_ustreambuf_aggregator(const std::vector<buffer_ptr>& targets)
{
    // Checked once here, since the buffer's methods dereference the targets untested.
    for (const buffer_ptr& target : targets) {
        if (!target)
            throw std::invalid_argument("make_ustreambuf_aggregator: a target is null");
    }
    return boost::make_shared<ustreambuf_aggregator>(targets);
}

}}} // namespace foundation::core::io
