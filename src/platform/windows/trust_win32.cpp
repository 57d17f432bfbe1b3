// The platform's chain check bound to the system's chain engine.
#include "platform/trust.h"
#include "platform/windows/trust.h"

namespace tavrin {

ChainResult platformCheckChain(std::string_view leaf, const std::vector<std::string_view>& intermediates,
                               const std::vector<std::string_view>& extraAnchors, std::int64_t atTime,
                               const std::vector<std::string_view>& usages) {
    return win::checkChain(win::systemCalls(), leaf, intermediates, extraAnchors, atTime, usages);
}

}  // namespace tavrin
