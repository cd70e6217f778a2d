#include "device/link_provider.h"

#include <new>

namespace scancore::device {

namespace {

class SystemLinkProvider final : public LinkProvider {
public:
    std::unique_ptr<cvp::devlink::LinkHandle> open(std::string_view name, uint32_t* error) override {
        return cvp::devlink::open_link(name, error);
    }
};

}  // namespace

LinkProvider& system_link_provider() {
    // Built in static storage and never destroyed: the library's unload handler may still open and close
    // links after the static destructors of the process have run.
    alignas(SystemLinkProvider) static unsigned char storage[sizeof(SystemLinkProvider)];
    static SystemLinkProvider* provider = new (storage) SystemLinkProvider();
    return *provider;
}

}  // namespace scancore::device
