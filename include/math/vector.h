#pragma once

// Small value types shared by the rendering library, the vector module and the
// Python bindings: N consecutive components, no padding.
namespace math {

template <typename T>
struct Vector2 {
    T x{}, y{};
};

template <typename T>
struct Vector3 {
    T x{}, y{}, z{};
};

template <typename T>
struct Vector4 {
    T x{}, y{}, z{}, w{};
};

// Column-major 4x4 matrix: slot 4*column + row.
template <typename T>
struct Matrix4 {
    T data[16]{};
};

static_assert(sizeof(Vector2<float>) == 2 * sizeof(float));
static_assert(sizeof(Vector3<float>) == 3 * sizeof(float));
static_assert(sizeof(Vector4<float>) == 4 * sizeof(float));
static_assert(sizeof(Matrix4<float>) == 16 * sizeof(float));

}  // namespace math
