// What tests of log destinations share: records of a domain, captured text, temporary folders.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/make_shared.hpp>

#include "fl/log/logging_event_types.hpp"

namespace zrfl_test {

// One info record of `channel` in `domain`, as a logger of that domain writes it.
inline void log_to_domain(const std::string& domain, const std::string& message,
                          const std::string& channel = "test")
{
    using namespace foundation::core::log;
    boost::log::sources::severity_channel_logger<logging_event_types, std::string> logger(
        boost::log::keywords::channel = channel);
    logger.add_attribute("tarnwick::domain", boost::log::attributes::constant<std::string>(domain));
    BOOST_LOG_SEV(logger, logging_event_types::info) << message;
}

using text_sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;

// A synchronous sink writing each record's message, one per line, into text().
class captured_text {
public:
    captured_text()
        : stream_(boost::make_shared<std::ostringstream>()), sink_(boost::make_shared<text_sink>())
    {
        sink_->locked_backend()->add_stream(stream_);
    }
    const boost::shared_ptr<text_sink>& sink() const { return sink_; }
    std::string text() const { return stream_->str(); }

private:
    boost::shared_ptr<std::ostringstream> stream_;
    boost::shared_ptr<text_sink> sink_;
};

// A new empty folder, removed with everything in it at the end.
class temporary_folder {
public:
    temporary_folder()
        : path_(boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("zrfl-test-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path_);
    }
    ~temporary_folder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    temporary_folder(const temporary_folder&)            = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    std::string path() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    boost::filesystem::path path_;
};

// A string buffer that several threads may write at once, as the standard streams may be
// written (synchronised with stdio) by several console sinks.
class locked_stringbuf : public std::stringbuf {
public:
    std::string text()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return str();
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return std::stringbuf::overflow(c);
    }

private:
    std::recursive_mutex mutex_;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sets (or, for null, unsets) an environment variable while it lives.
class scoped_environment {
public:
    scoped_environment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = ::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~scoped_environment()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    scoped_environment(const scoped_environment&)            = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

} // namespace zrfl_test
