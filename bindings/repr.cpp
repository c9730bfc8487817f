/*
 * Builds the "Vector4f(x, y, z, w)" text for a float color, widening each component to double
 * before streaming it.
 */
#include "repr.h"

#include <sstream>

namespace bindings {

std::string ColorText(math::Vector4<float> const& color) {
    std::ostringstream text;
    text << "Vector4f(" << static_cast<double>(color.x) << ", " << static_cast<double>(color.y) << ", "
         << static_cast<double>(color.z) << ", " << static_cast<double>(color.w) << ")";
    return text.str();
}

}  // namespace bindings
