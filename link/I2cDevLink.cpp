#include "link/I2cDevLink.h"

namespace pelicoro {

Link::StartResult I2cDevLink::Start() {
    StartResult result;
    result.name = "I2C 适配器";
    if (transport.Open())
        return result;
    result.kind = StartResult::Kind::Refused;
    result.message = "打开 I2C 适配器失败！";
    result.title = "I2C 适配器错误";
    result.reason = transport.FailureReason();
    return result;
}

}  // namespace pelicoro
