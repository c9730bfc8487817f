#pragma once

#include <string>

#include "math/vector.h"

namespace renderer {

enum class eProjectionType : int {
    PERSPECTIVE = 0,
    ORTHOGRAPHIC = 1,
};

struct ProjectionData {
    eProjectionType projection = eProjectionType::PERSPECTIVE;
    float fov = 45.0f;  // degrees, vertical
    float aspect = 1.0f;
    float width = 2.0f;
    float height = 2.0f;
    float near = 0.1f;
    float far = 1000.0f;

    std::string ToString() const;
};

// A camera at a position looking at a target, with its projection. Its matrices
// are right-handed, for OpenGL clip space, column-major like math::Matrix4.
class Camera {
public:
    Camera(math::Vector3<float> const& position, math::Vector3<float> const& target,
           math::Vector3<float> const& up, ProjectionData const& projection);

    math::Vector3<float> position() const { return m_Position; }
    math::Vector3<float> target() const { return m_Target; }
    math::Vector3<float> up() const { return m_Up; }
    ProjectionData projection() const { return m_Projection; }

    math::Matrix4<float> GetViewMatrix() const;
    math::Matrix4<float> GetProjectionMatrix() const;

private:
    math::Vector3<float> m_Position;
    math::Vector3<float> m_Target;
    math::Vector3<float> m_Up;
    ProjectionData m_Projection;
    math::Matrix4<float> m_View;
    math::Matrix4<float> m_ProjectionMatrix;
};

}  // namespace renderer
