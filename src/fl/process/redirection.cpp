#include "fl/process/redirection.hpp"

#include <ostream>

namespace foundation { namespace core { namespace process {

namespace {

template <class Kind>
std::ostream& print_file_kind(std::ostream& out, const char* name, const Kind& kind)
{
    return out << name << " \"" << kind.file_string() << '"';
}

} // namespace

read_from_file::read_from_file(const std::string& file) : file_(file) {}
read_from_file::read_from_file(const read_from_file& other)            = default;
read_from_file& read_from_file::operator=(const read_from_file& other) = default;
read_from_file::~read_from_file()                                      = default;

overwrite_file::overwrite_file(const std::string& file) : file_(file) {}
overwrite_file::overwrite_file(const overwrite_file& other)            = default;
overwrite_file& overwrite_file::operator=(const overwrite_file& other) = default;
overwrite_file::~overwrite_file()                                      = default;

append_to_file::append_to_file(const std::string& file) : file_(file) {}
append_to_file::append_to_file(const append_to_file& other)            = default;
append_to_file& append_to_file::operator=(const append_to_file& other) = default;
append_to_file::~append_to_file()                                      = default;

pipe_from::pipe_from(iopipe& pipe) : device_(pipe.device()) {}
pipe_from::pipe_from(const pipe_from& other) noexcept            = default;
pipe_from& pipe_from::operator=(const pipe_from& other) noexcept = default;
pipe_from::~pipe_from()                                          = default;

pipe_to::pipe_to(iopipe& pipe) : device_(pipe.device()) {}
pipe_to::pipe_to(const pipe_to& other) noexcept            = default;
pipe_to& pipe_to::operator=(const pipe_to& other) noexcept = default;
pipe_to::~pipe_to()                                        = default;

std::ostream& operator<<(std::ostream& out, const inherit_from_parent&)
{
    return out << "inherit_from_parent";
}

std::ostream& operator<<(std::ostream& out, const discard&)
{
    return out << "discard";
}

std::ostream& operator<<(std::ostream& out, const merge_with_stdout&)
{
    return out << "merge_with_stdout";
}

std::ostream& operator<<(std::ostream& out, const read_from_file& kind)
{
    return print_file_kind(out, "read_from_file", kind);
}

std::ostream& operator<<(std::ostream& out, const overwrite_file& kind)
{
    return print_file_kind(out, "overwrite_file", kind);
}

std::ostream& operator<<(std::ostream& out, const append_to_file& kind)
{
    return print_file_kind(out, "append_to_file", kind);
}

std::ostream& operator<<(std::ostream& out, const pipe_from& kind)
{
    return out << "pipe_from " << kind.device();
}

std::ostream& operator<<(std::ostream& out, const pipe_to& kind)
{
    return out << "pipe_to " << kind.device();
}

bool operator==(const inherit_from_parent&, const inherit_from_parent&)
{
    return true;
}

bool operator==(const discard&, const discard&)
{
    return true;
}

bool operator==(const merge_with_stdout&, const merge_with_stdout&)
{
    return true;
}

bool operator==(const read_from_file& left, const read_from_file& right)
{
    return left.file_string() == right.file_string();
}

bool operator==(const overwrite_file& left, const overwrite_file& right)
{
    return left.file_string() == right.file_string();
}

bool operator==(const append_to_file& left, const append_to_file& right)
{
    return left.file_string() == right.file_string();
}

bool operator==(const pipe_from& left, const pipe_from& right)
{
    return left.device() == right.device();
}

bool operator==(const pipe_to& left, const pipe_to& right)
{
    return left.device() == right.device();
}

bool operator<(const inherit_from_parent&, const inherit_from_parent&)
{
    return false;
}

bool operator<(const discard&, const discard&)
{
    return false;
}

bool operator<(const merge_with_stdout&, const merge_with_stdout&)
{
    return false;
}

bool operator<(const read_from_file& left, const read_from_file& right)
{
    return left.file_string() < right.file_string();
}

bool operator<(const overwrite_file& left, const overwrite_file& right)
{
    return left.file_string() < right.file_string();
}

bool operator<(const append_to_file& left, const append_to_file& right)
{
    return left.file_string() < right.file_string();
}

bool operator<(const pipe_from& left, const pipe_from& right)
{
    return left.device() < right.device();
}

bool operator<(const pipe_to& left, const pipe_to& right)
{
    return left.device() < right.device();
}

}}} // namespace foundation::core::process
