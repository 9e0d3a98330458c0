// Builds Boost.Log records with exactly the attributes a test gives them, through the global core.
#pragma once

#include <string>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/predicates/has_attr.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

namespace zrfl_test {

// While it lives, the core accepts the records it makes (and only those, for its own sink).
class record_maker {
public:
    record_maker() : sink_(boost::make_shared<sink_type>())
    {
        sink_->set_filter(boost::log::expressions::has_attr(marker()));
        boost::log::core::get()->add_sink(sink_);
    }
    ~record_maker() { boost::log::core::get()->remove_sink(sink_); }
    record_maker(const record_maker&)            = delete;
    record_maker& operator=(const record_maker&) = delete;

    // A record of `attributes` (they win over the core's global attributes of the same names)
    // with the narrow message `message`, unless `with_message` is false.
    boost::log::record_view make(boost::log::attribute_set attributes,
                                 const std::string& message = std::string(), bool with_message = true) const
    {
        attributes.insert(marker(), boost::log::attributes::constant<bool>(true));
        boost::log::record record = boost::log::core::get()->open_record(attributes);
        if (with_message) {
            boost::log::record_ostream stream(record);
            stream << message;
            stream.flush();
        }
        return record.lock();
    }

private:
    struct null_backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
        void consume(const boost::log::record_view&) {}
    };
    using sink_type = boost::log::sinks::synchronous_sink<null_backend>;
    static const char* marker() { return "zrfl_test.record_maker"; }

    boost::shared_ptr<sink_type> sink_;
};

template <class T>
boost::log::attributes::constant<T> constant(const T& value)
{
    return boost::log::attributes::constant<T>(value);
}

} // namespace zrfl_test
