// The text of a message-identifier exception (a catalog message with two arguments, in the global
// locale), against a std::runtime_error whose text the caller formats itself: with a string stream
// (what a caller would write instead), and by joining strings (the cheapest a caller can do).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fl/except/exception.hpp"
#include "zri18n/locale.hpp"
#include "zri18n/message_catalog.hpp"
#include "zrresource_core/msg_id.hpp"

namespace {

using foundation::core::except::IMsgIDException;
using resource_core::BaseMsgID;

class CatalogError : public IMsgIDException {
public:
    explicit CatalogError(BaseMsgID id) : id_(std::move(id)) {}
    const BaseMsgID& GetMsgID() const override { return id_; }
    const boost::exception_detail::clone_base* clone() const override { return new CatalogError(*this); }
    void rethrow() const override { throw *this; }

private:
    BaseMsgID id_;
};

// Builds the exception and reads its text once, as a handler does.
void msg_id_what(benchmark::State& state)
{
    fl::i18n::MessageCatalog::add_message("fl:bench:except", "file_missing", fl::i18n::ZrLocale(""),
                                          u"Cannot open {0}: {1} attempts failed");
    const std::string path = "/var/lib/data/input.dat";
    for (auto _ : state) {
        const CatalogError e(BaseMsgID("fl:bench:except", "file_missing", {path, std::int64_t{3}}));
        benchmark::DoNotOptimize(e.what());
    }
}
BENCHMARK(msg_id_what)->Name("msg_id_what/zrfl:IMsgIDException::what")->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(msg_id_what)
    ->Name("msg_id_what_vs_joined/zrfl:IMsgIDException::what")
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

void streamed_runtime_error_what(benchmark::State& state)
{
    const std::string path = "/var/lib/data/input.dat";
    for (auto _ : state) {
        std::ostringstream text;
        text << "Cannot open " << path << ": " << 3 << " attempts failed";
        const std::runtime_error e(text.str());
        benchmark::DoNotOptimize(e.what());
    }
}
BENCHMARK(streamed_runtime_error_what)
    ->Name("msg_id_what/peer:std::runtime_error(ostringstream)")
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

void formatted_runtime_error_what(benchmark::State& state)
{
    const std::string path = "/var/lib/data/input.dat";
    for (auto _ : state) {
        const std::runtime_error e("Cannot open " + path + ": " + std::to_string(3) + " attempts failed");
        benchmark::DoNotOptimize(e.what());
    }
}
BENCHMARK(formatted_runtime_error_what)
    ->Name("msg_id_what_vs_joined/peer:std::runtime_error(joined strings)")
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

} // namespace
