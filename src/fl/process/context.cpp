#include "fl/process/context.hpp"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/ref.hpp>
#include <boost/tuple/tuple_comparison.hpp>
#include <boost/tuple/tuple_io.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include "context_environment.hpp"
#include "zrpal/windows.hpp"

namespace foundation { namespace core { namespace process {

namespace detail {

void copy_environment(const char* const* entries, context::environment_type& environment)
{
    if (entries == nullptr)
        return;
    for (; *entries != nullptr; ++entries) {
        const char* const entry  = *entries;
        const char* const equals = std::strchr(entry, '=');
        if (equals == nullptr)
            environment.emplace(std::string(entry), std::string());
        else
            environment.emplace(std::string(entry, equals), std::string(equals + 1));
    }
}

} // namespace detail

namespace {

struct redirection_printer : boost::static_visitor<> {
    explicit redirection_printer(std::ostream& out) : out_(out) {}

    template <class Kind>
    void operator()(const Kind& kind) const
    {
        out_ << kind;
    }

    std::ostream& out_;
};

template <class Redirection>
void print_redirection(std::ostream& out, const Redirection& redirection)
{
    redirection_printer printer(out);
    boost::apply_visitor(printer, redirection);
}

// 16 upper-case hexadecimal digits, whatever the stream's format flags.
void print_handle(std::ostream& out, const void* handle)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[16];
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    for (int i = 15; i >= 0; --i) {
        text[i] = digits[value & 0xf];
        value >>= 4;
    }
    out.write(text, sizeof text);
}

// -1, 0 or 1 as `left` sorts before, is equal to, or else differs from `right`.
template <class T>
int order(const T& left, const T& right)
{
    if (left < right)
        return -1;
    return left == right ? 0 : 1;
}

} // namespace

context::context() : inherited_handles_(boost::make_shared<inherited_handles_type>())
{
    detail::copy_environment(zrpal::environment_entries(), environment_);
}

context::context(const context& other)
    : environment_(other.environment_), std_in_(other.std_in_), std_out_(other.std_out_),
      std_err_(other.std_err_), directory_(other.directory_), user_(other.user_),
      inherited_handles_(boost::make_shared<inherited_handles_type>(*other.inherited_handles_)),
      inherited_pipes_(other.inherited_pipes_), detached_process_(other.detached_process_),
      explicitly_inherit_handles_(other.explicitly_inherit_handles_),
      create_no_window_(other.create_no_window_)
{
}

context::~context() = default;

context& context::operator=(const context& other)
{
    context copy(other);
    swap(copy);
    return *this;
}

void context::swap(context& other)
{
    using std::swap;
    swap(environment_, other.environment_);
    swap(std_in_, other.std_in_);
    swap(std_out_, other.std_out_);
    swap(std_err_, other.std_err_);
    swap(directory_, other.directory_);
    swap(user_, other.user_);
    swap(inherited_handles_, other.inherited_handles_);
    swap(inherited_pipes_, other.inherited_pipes_);
    swap(detached_process_, other.detached_process_);
    swap(explicitly_inherit_handles_, other.explicitly_inherit_handles_);
    swap(create_no_window_, other.create_no_window_);
}

context& context::std_in(const input_redirection& redirection)
{
    std_in_ = redirection;
    return *this;
}

context& context::std_out(const output_redirection& redirection)
{
    std_out_ = redirection;
    return *this;
}

context& context::std_err(const error_redirection& redirection)
{
    std_err_ = redirection;
    return *this;
}

context& context::directory(const boost::optional<std::string>& directory)
{
    directory_ = directory;
    return *this;
}

context& context::directory(const char* directory)
{
    if (directory == nullptr)
        throw std::invalid_argument("context::directory: null directory");
    directory_ = std::string(directory);
    return *this;
}

context& context::user(const std::string& name, const std::string& password)
{
    user_ = user_type(name, password);
    return *this;
}

context& context::user(const boost::optional<user_type>& user)
{
    user_ = user;
    return *this;
}

iopipe_descriptor context::inherit_pipe(iopipe& pipe, int mode)
{
    if ((mode & 3) == 0) {
        inherited_pipes_.erase(pipe.device());
        return iopipe_descriptor();
    }
    pipe.flush();
    const iopipe_device device = pipe.device();
    inherited_pipes_[device]   = mode;
    return device.descriptor(mode);
}

void context::detached_process(const boost::optional<bool>& value)
{
    detached_process_ = value;
}

void context::detached_process(bool value)
{
    detached_process_ = value;
}

void context::explicitlyInheritHandles(const boost::optional<bool>& value)
{
    explicitly_inherit_handles_ = value;
}

void context::explicitlyInheritHandles(bool value)
{
    explicitly_inherit_handles_ = value;
}

void context::create_no_window(const boost::optional<bool>& value)
{
    create_no_window_ = value;
}

void context::create_no_window(bool value)
{
    create_no_window_ = value;
}

bool operator==(const context& left, const context& right)
{
    return left.environment() == right.environment() && left.std_in() == right.std_in() &&
           left.std_out() == right.std_out() && left.std_err() == right.std_err() &&
           left.directory() == right.directory() && left.user() == right.user() &&
           left.inherited_handles() == right.inherited_handles() &&
           left.detached_process() == right.detached_process() &&
           left.explicitlyInheritHandles() == right.explicitlyInheritHandles() &&
           left.create_no_window() == right.create_no_window();
}

bool operator<(const context& left, const context& right)
{
    const int orders[] = {
        order(left.environment(), right.environment()),
        order(left.std_in(), right.std_in()),
        order(left.std_out(), right.std_out()),
        order(left.std_err(), right.std_err()),
        order(left.directory(), right.directory()),
        order(left.user(), right.user()),
        order(left.inherited_handles(), right.inherited_handles()),
        order(left.detached_process(), right.detached_process()),
        order(left.explicitlyInheritHandles(), right.explicitlyInheritHandles()),
        order(left.create_no_window(), right.create_no_window()),
    };
    for (const int o : orders)
        if (o != 0)
            return o < 0;
    return false;
}

std::ostream& operator<<(std::ostream& out, const context& value)
{
    out << "context {"
        << " environment : { ";
    const char* separator = "";
    for (const auto& variable : value.environment()) {
        out << separator << variable.first << " : " << variable.second;
        separator = ", ";
    }
    out << " }, std_in : ";
    print_redirection(out, value.std_in());
    out << ", std_out : ";
    print_redirection(out, value.std_out());
    out << ", std_err : ";
    print_redirection(out, value.std_err());
    out << ", directory : ";
    if (value.directory())
        out << '"' << *value.directory() << '"';
    else
        out << "unspecified";
    out << ", user : ";
    if (value.user())
        out << boost::make_tuple(boost::cref(boost::get<0>(*value.user())), "********");
    else
        out << "unspecified";
    out << ", inherited_handles : { ";
    separator = "";
    for (const void* handle : value.inherited_handles()) {
        out << separator;
        print_handle(out, handle);
        separator = ", ";
    }
    out << " }, detached_process : " << value.detached_process()
        << ", explicitly inherit handles : " << value.explicitlyInheritHandles()
        << ", create_no_window : " << value.create_no_window() << " }";
    return out;
}

}}} // namespace foundation::core::process
