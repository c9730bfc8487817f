// Checks the camera's view and projection matrices against values worked out by
// hand, and that degenerate cameras are refused.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "renderer/camera.h"

namespace {

using renderer::Camera;
using renderer::eProjectionType;
using renderer::ProjectionData;
using Vec3 = math::Vector3<float>;
using Expected = float[16];

int failures = 0;

// Compares all 16 slots one by one with an absolute tolerance of 1e-5 and counts each slot that is
// off, so one bad matrix can add up to 16 failures.
void ExpectMatrix(char const* what, math::Matrix4<float> const& actual, Expected const& expected) {
    for (int slot = 0; slot < 16; ++slot) {
        if (std::fabs(actual.data[slot] - expected[slot]) > 1e-5f) {
            std::printf("%s: slot %d is %g, expected %g\n", what, slot, actual.data[slot], expected[slot]);
            ++failures;
        }
    }
}

// Any construction that returns counts as a failure; only std::invalid_argument is caught, so any
// other exception ends the test.
void ExpectDegenerate(char const* what, Vec3 position, Vec3 target, Vec3 up) {
    try {
        Camera(position, target, up, ProjectionData{});
        std::printf("%s: no std::invalid_argument\n", what);
        ++failures;
    } catch (std::invalid_argument const&) {
    }
}

// fov 90 gives a focal length of 1 / tan(45 degrees) = 1, and aspect 2 halves it along x; width
// and height give the orthographic scales.
ProjectionData Projection(eProjectionType type, float near, float far) {
    ProjectionData projection;
    projection.projection = type;
    projection.fov = 90.0f;
    projection.aspect = 2.0f;
    projection.width = 4.0f;
    projection.height = 2.0f;
    projection.near = near;
    projection.far = far;
    return projection;
}

}  // namespace

int main() {
    ProjectionData const defaults;
    Camera const along_z({0, 0, 5}, {0, 0, 0}, {0, 1, 0}, Projection(eProjectionType::PERSPECTIVE, 1, 3));
    // The translation sits in slots 12 to 14, so the eye at z = 5 becomes a shift of -5 in slot
    // 14.
    Expected const translate_back{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
    ExpectMatrix("view along -z", along_z.GetViewMatrix(), translate_back);
    // With near 1 and far 3, x is 1 / 2 = 0.5, depth is (3 + 1) / (1 - 3) = -2, and offset is 2 *
    // 3 * 1 / (1 - 3) = -3.
    Expected const perspective{0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};
    ExpectMatrix("perspective", along_z.GetProjectionMatrix(), perspective);

    // Looking down -x from (3, 0, 0): right is -z, the target lies 3 units ahead.
    Camera const along_x({3, 0, 0}, {0, 0, 0}, {0, 1, 0}, Projection(eProjectionType::ORTHOGRAPHIC, 1, 3));
    Expected const turned{0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, -3, 1};
    ExpectMatrix("view along -x", along_x.GetViewMatrix(), turned);
    // x is 2 / width 4 = 0.5, y is 2 / height 2 = 1, z is -2 / (3 - 1) = -1, and offset is -(3 +
    // 1) / (3 - 1) = -2.
    Expected const orthographic{0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, -2, 1};
    ExpectMatrix("orthographic", along_x.GetProjectionMatrix(), orthographic);

    // fov 45: focal length 1 / tan(22.5 degrees).
    Camera const standard({0, 0, 1}, {0, 0, 0}, {0, 1, 0}, defaults);
    float const focal = 2.41421356f;
    // Taken from the default ProjectionData, so this check follows whatever near and far it holds.
    float const depth = (defaults.far + defaults.near) / (defaults.near - defaults.far);
    float const offset = 2 * defaults.far * defaults.near / (defaults.near - defaults.far);
    Expected const default_perspective{focal, 0, 0, 0, 0, focal, 0, 0, 0, 0, depth, -1, 0, 0, offset, 0};
    ExpectMatrix("default perspective", standard.GetProjectionMatrix(), default_perspective);

    ExpectDegenerate("position at the target", {1, 2, 3}, {1, 2, 3}, {0, 1, 0});
    ExpectDegenerate("up along the view", {0, 0, 5}, {0, 0, 0}, {0, 0, 2});
    ExpectDegenerate("zero up", {0, 0, 5}, {0, 0, 0}, {0, 0, 0});
    ExpectDegenerate("NaN position", {std::nanf(""), 0, 0}, {0, 0, 0}, {0, 1, 0});

    if (failures == 0) std::printf("camera matrices: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
