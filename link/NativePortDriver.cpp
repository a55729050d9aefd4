#include "link/NativePortDriver.h"

#include "link/PpdevPortDriver.h"

namespace pelicoro {

std::unique_ptr<PortDriver> MakeNativePortDriver(std::uint16_t preferred_base) {
    return std::make_unique<PpdevPortDriver>(preferred_base);
}

}  // namespace pelicoro
