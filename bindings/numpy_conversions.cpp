/*
 * Converts NumPy arrays into the library's four-float vector and 4x4 matrix, reading elements
 * through a contiguous row-major view.
 */
#include "numpy_conversions.h"

namespace bindings {

math::Vector4<float> nparray_to_vec4(InputArray<float> const& array) {
    return nparray_to_vector<math::Vector4<float>>(array);
}

math::Matrix4<float> nparray_to_matrix(InputArray<float> const& array) {
    if (array.ndim() != 2) {
        throw std::runtime_error(
            "nparray_to_matrix: incompatible array dimensions. It requires an (n, n) array, so two dimensions "
            "are required");
    }
    // Together with the two-dimension check, this ensures exactly 16 elements before any read.
    if (array.shape(0) != 4 || array.shape(1) != 4) {
        throw std::runtime_error(
            "nparray_to_matrix: incompatible array size. It expects a (n, n) matrix of size 'n'");
    }
    math::Matrix4<float> matrix;
    ElementView<float> view(array);
    for (int row = 0; row < 4; ++row) {
        // Transposes row-major input into column-major storage: array element [0][1], view index
        // 1, lands in slot 4.
        for (int column = 0; column < 4; ++column) matrix.data[4 * column + row] = view.data()[4 * row + column];
    }
    return matrix;
}

}  // namespace bindings
