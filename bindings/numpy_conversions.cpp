#include "numpy_conversions.h"

namespace bindings {

math::Vector4<float> nparray_to_vec4(InputArray<float> const& array) {
    return nparray_to_vector<math::Vector4<float>>(array);
}

}  // namespace bindings
