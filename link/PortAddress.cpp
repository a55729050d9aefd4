#include "link/PortAddress.h"

namespace pelicoro {

std::uint16_t PortBase(std::string_view text) {
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h')) {
        radix = 16;
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        if (digit >= radix) break;
        value = value * radix + digit;
        if (value > 0xFFFF) return 0;
    }
    return static_cast<std::uint16_t>(value);
}

bool IsKnownPortAddr(std::string_view text) {
    return text == kPortLpt1 || text == kPortLpt2 || text == kPortLpt3;
}

}  // namespace pelicoro
