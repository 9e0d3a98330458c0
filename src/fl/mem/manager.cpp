// The memory manager's statics and interface parts.
#include "fl/mem/manager.hpp"

#include <ostream>
#include <stdexcept>

namespace foundation { namespace core { namespace mem {

namespace {

// Interim: the "release" features until the manager is built from the environment.
class interim_feature final : public manager::feature {
public:
    void set(enum type t, bool on) noexcept
    {
        type_    = t;
        enabled_ = on;
    }
    enum type type() const override { return type_; }
    bool enabled() const override { return enabled_; }
    std::string name() const override { return std::string(); }

private:
    enum type type_ = alignment_checking;
    bool enabled_   = false;
};

class interim_manager final : public manager {
public:
    interim_manager()
    {
        for (std::uint32_t t = 0; t <= 8; ++t) {
            types_.push_back(static_cast<enum feature::type>(t));
            features_[t].set(static_cast<enum feature::type>(t), t == feature::pooling);
        }
    }
    bool set_thread_new_handler(bool) override { return false; }

private:
    void write_startup_log_impl(std::ostream&) override {}
    const std::vector<enum feature::type>& get_feature_types_impl() override { return types_; }
    const feature& get_feature_impl(enum feature::type type) override
    {
        if (type > feature::leak_sanitizer)
            throw std::out_of_range("memory manager feature");
        return features_[type];
    }

    std::vector<enum feature::type> types_;
    interim_feature features_[9];
};

} // namespace

manager::feature::feature()  = default;
manager::feature::~feature() = default;
manager::manager()           = default;
manager::~manager()          = default;

manager& manager::instance()
{
    static interim_manager* const m = new interim_manager;
    return *m;
}

const manager::feature& manager::get_feature(enum feature::type type)
{
    return instance().get_feature_impl(type);
}

std::vector<enum manager::feature::type> manager::get_feature_types()
{
    return instance().get_feature_types_impl();
}

void manager::write_startup_log(std::ostream& os)
{
    instance().write_startup_log_impl(os);
}

}}} // namespace foundation::core::mem
