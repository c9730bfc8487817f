/*
 * Builds a camera's view and projection matrices once, in the constructor, from a position, a
 * target, an up vector and a ProjectionData, then hands out copies of them. LookAt turns the
 * points into an orthonormal basis plus a translation, and the projection type picks Perspective
 * or Orthographic. Matrices are filled as 16 floats with the translation at indices 12 to 14,
 * which is column-major. Degenerate parameters throw std::invalid_argument with a message starting
 * "Camera: ".
 */
#include "renderer/camera.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace renderer {

namespace {

using Vec3 = math::Vector3<float>;

Vec3 operator-(Vec3 const& a, Vec3 const& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

float Dot(Vec3 const& a, Vec3 const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Right-handed: Cross({1,0,0},{0,1,0}) gives {0,0,1}.
Vec3 Cross(Vec3 const& a, Vec3 const& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Below this length a direction is taken as zero; the test is written so that
// NaN lengths fail it too.
constexpr float kMinLength = 1e-6f;

Vec3 Normalized(Vec3 const& v, char const* degenerate) {
    float const length = std::sqrt(Dot(v, v));
    if (!(length > kMinLength)) throw std::invalid_argument(std::string("Camera: ") + degenerate);
    return {v.x / length, v.y / length, v.z / length};
}

math::Matrix4<float> LookAt(Vec3 const& eye, Vec3 const& target, Vec3 const& up) {
    Vec3 const forward = Normalized(target - eye, "the position and the target are the same point");
    // up is normalized before the cross product, so the parallel test compares the sine of the
    // angle between two unit vectors against kMinLength.
    Vec3 const side = Normalized(Cross(forward, Normalized(up, "the up vector is zero")),
                                 "the up vector is parallel to the view direction");
    // Recomputed from side and forward so the three axes are orthonormal even when the given up is
    // not perpendicular to the view; eye (0,0,5), target (0,0,0) and up (0,1,0) give forward
    // (0,0,-1), side (1,0,0) and true_up (0,1,0).
    Vec3 const true_up = Cross(side, forward);
    math::Matrix4<float> view;
    float* m = view.data;
    m[0] = side.x; m[4] = side.y; m[8] = side.z; m[12] = -Dot(side, eye);
    m[1] = true_up.x; m[5] = true_up.y; m[9] = true_up.z; m[13] = -Dot(true_up, eye);
    // The view looks down -z, so the third row is -forward; with eye (0,0,5), m[14] is -5 and the
    // target lands at z = -5.
    m[2] = -forward.x; m[6] = -forward.y; m[10] = -forward.z; m[14] = Dot(forward, eye);
    m[15] = 1.0f;
    return view;
}

// Parameters that would put an infinity or a NaN into the matrix are refused.
void Require(bool valid, char const* problem) {
    if (!valid) throw std::invalid_argument(std::string("Camera: ") + problem);
}

void RequireDepthRange(ProjectionData const& p) {
    Require(std::isfinite(p.near) && std::isfinite(p.far) && p.near != p.far,
            "near and far must be finite and differ");
}

math::Matrix4<float> Perspective(ProjectionData const& p) {
    Require(p.fov > 0.0f && p.fov < 180.0f, "the field of view must lie between 0 and 180 degrees");
    Require(std::isfinite(p.aspect) && p.aspect != 0.0f, "the aspect ratio must be finite and not zero");
    RequireDepthRange(p);
    constexpr float kPi = 3.14159265358979323846f;
    // fov is the full vertical angle in degrees, so the half angle in radians is fov·π/360; fov 90
    // gives focal 1.
    float const focal = 1.0f / std::tan(p.fov * kPi / 360.0f);
    math::Matrix4<float> projection;
    float* m = projection.data;
    m[0] = focal / p.aspect;
    m[5] = focal;
    // Maps view depth -near to -1 and -far to 1 after the divide by w = -z: near 1 and far 3 give
    // m[10] = -2 and m[14] = -3, so z = -3 becomes (6-3)/3 = 1.
    m[10] = (p.far + p.near) / (p.near - p.far);
    m[11] = -1.0f;
    m[14] = 2.0f * p.far * p.near / (p.near - p.far);
    return projection;
}

// A view volume of width by height centred on the view axis.
math::Matrix4<float> Orthographic(ProjectionData const& p) {
    Require(std::isfinite(p.width) && p.width != 0.0f && std::isfinite(p.height) && p.height != 0.0f,
            "the view volume's width and height must be finite and not zero");
    RequireDepthRange(p);
    math::Matrix4<float> projection;
    float* m = projection.data;
    // Width 10 gives 0.2, so x = 5 lands on 1.
    m[0] = 2.0f / p.width;
    m[5] = 2.0f / p.height;
    // Near 1 and far 3 give m[10] = -1 and m[14] = -2, so z = -1 maps to -1 and z = -3 maps to 1.
    m[10] = -2.0f / (p.far - p.near);
    m[14] = -(p.far + p.near) / (p.far - p.near);
    m[15] = 1.0f;
    return projection;
}

char const* ProjectionName(eProjectionType type) {
    switch (type) {
        case eProjectionType::PERSPECTIVE:
            return "PERSPECTIVE";
        case eProjectionType::ORTHOGRAPHIC:
            return "ORTHOGRAPHIC";
    }
    return "???";
}

}  // namespace

std::string ProjectionData::ToString() const {
    return fmt::format(
        "<ProjectionData\n  projection: {}\n  fov: {}\n  aspect: {}\n  width: {}\n  height: {}\n  near: {}\n"
        "  far: {}\n>",
        ProjectionName(projection), fov, aspect, width, height, near, far);
}

// Any projection type other than ORTHOGRAPHIC gets a perspective matrix; a throw from LookAt or
// from the projection leaves no Camera.
Camera::Camera(Vec3 const& position, Vec3 const& target, Vec3 const& up, ProjectionData const& projection)
    : m_Position(position),
      m_Target(target),
      m_Up(up),
      m_Projection(projection),
      m_View(LookAt(position, target, up)),
      m_ProjectionMatrix(projection.projection == eProjectionType::ORTHOGRAPHIC ? Orthographic(projection)
                                                                                 : Perspective(projection)) {}

math::Matrix4<float> Camera::GetViewMatrix() const { return m_View; }

math::Matrix4<float> Camera::GetProjectionMatrix() const { return m_ProjectionMatrix; }

}  // namespace renderer
