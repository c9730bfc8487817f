/*
 * Declares the vertex data types. A BufferElement describes one attribute, and a BufferLayout puts
 * elements in order to form one vertex. A VertexBuffer holds vertex bytes with a layout, and an
 * IndexBuffer holds unsigned int indices. A VertexArray shares ownership of the vertex buffers it
 * is given and of one index buffer. Each GL object class holds one GL name, cannot be copied, and
 * shares ownership of a detail::GLContext.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace renderer {

namespace detail {
class GLContext;
}

// Explicit values: floats are 0 to 3 and ints are 4 to 7, each group ordered by component count
// from 1 to 4.
enum class eElementType : int {
    FLOAT_1 = 0,
    FLOAT_2 = 1,
    FLOAT_3 = 2,
    FLOAT_4 = 3,
    INT_1 = 4,
    INT_2 = 5,
    INT_3 = 6,
    INT_4 = 7,
};

// Number of components, and bytes, of one attribute of the given type.
unsigned int GetElementCount(eElementType const& type);
unsigned int GetElementSize(eElementType const& type);

// The defaults describe a three-float attribute: count 3 and size 12 bytes, that is 3 floats of 4
// bytes, consistent with FLOAT_3.
struct BufferElement {
    std::string name = "none";
    eElementType type = eElementType::FLOAT_3;
    uint32_t count = 3;
    uint32_t size = 12;
    // Both constructors start it at 0; its place in the layout's order decides the offset.
    uint32_t offset = 0;
    bool normalized = false;

    BufferElement() = default;
    BufferElement(char const* element_name, eElementType element_type, bool is_normalized)
        : name(element_name),
          type(element_type),
          count(GetElementCount(element_type)),
          size(GetElementSize(element_type)),
          offset(0),
          normalized(is_normalized) {}

    std::string ToString() const;
};

// The ordered attributes of one vertex; offsets and stride follow the order.
class BufferLayout {
public:
    BufferLayout() = default;
    explicit BufferLayout(std::vector<BufferElement> elements);
    BufferLayout(BufferLayout const&) = default;
    BufferLayout& operator=(BufferLayout const&) = default;
    ~BufferLayout() = default;

    void AddElement(BufferElement element);
    // Returns a reference, so a caller can change an element in place.
    BufferElement& GetElementByIndex(unsigned long index);
    size_t num_elements() const;
    // Bytes from the start of one vertex to the start of the next.
    uint32_t stride() const { return m_Stride; }
    std::vector<BufferElement> const& elements() const { return m_Elements; }

    std::string ToString() const;

private:
    uint32_t m_Stride = 0;
    std::vector<BufferElement> m_Elements;
};

enum class eBufferUsage : int {
    STATIC = 0,
    DYNAMIC = 1,
};

// In the buffer and vertex array classes, the fields that the Python bindings
// read come first, in an order they rely on; the library's own members follow.
class VertexBuffer {
public:
    // size is in bytes.
    VertexBuffer(BufferLayout layout, eBufferUsage const& usage, unsigned int size, float const* data);
    ~VertexBuffer();

    // Copying is deleted, so exactly one object holds each GL name.
    VertexBuffer(VertexBuffer const&) = delete;
    VertexBuffer& operator=(VertexBuffer const&) = delete;

    void Bind() const;
    void Unbind() const;
    void Resize(unsigned int size);
    void UpdateData(unsigned int size, float const* data);

    // Returns a copy of the layout, not a reference into the buffer.
    BufferLayout layout() const { return m_Layout; }
    eBufferUsage usage() const { return m_Usage; }
    uint32_t opengl_id() const { return m_OpenGLId; }
    uint32_t size() const { return m_Size; }

    std::string ToString() const;

private:
    BufferLayout m_Layout;
    eBufferUsage m_Usage;
    uint32_t m_OpenGLId = 0;
    uint32_t m_Size = 0;
    // Shared ownership keeps the context record alive for as long as the buffer exists.
    std::shared_ptr<detail::GLContext> m_Context;

    friend class VertexArray;
};

class IndexBuffer {
public:
    // count is in indices.
    IndexBuffer(eBufferUsage usage, unsigned int count, unsigned int const* data);
    ~IndexBuffer();

    IndexBuffer(IndexBuffer const&) = delete;
    IndexBuffer& operator=(IndexBuffer const&) = delete;

    void Bind() const;
    void Unbind() const;

    uint32_t opengl_id() const { return m_OpenGLId; }
    uint32_t count() const { return m_Count; }

    std::string ToString() const;

private:
    eBufferUsage m_Usage;
    uint32_t m_OpenGLId = 0;
    uint32_t m_Count = 0;
    std::shared_ptr<detail::GLContext> m_Context;

    friend class VertexArray;
};

class VertexArray {
public:
    VertexArray();
    ~VertexArray();

    VertexArray(VertexArray const&) = delete;
    VertexArray& operator=(VertexArray const&) = delete;

    // Each buffer is held by shared_ptr, so it stays alive while the array exists, even after the
    // caller releases its own pointer.
    void AddVertexBuffer(std::shared_ptr<VertexBuffer> buffer, bool is_instanced);
    void SetIndexBuffer(std::shared_ptr<IndexBuffer> buffer);
    void Bind() const;
    void Unbind() const;

    uint32_t opengl_id() const { return m_OpenGLId; }
    uint32_t num_attribs() const { return m_NumAttribs; }
    uint32_t num_buffers() const { return static_cast<uint32_t>(m_VertexBuffers.size()); }

    std::string ToString() const;

private:
    uint32_t m_OpenGLId = 0;
    uint32_t m_NumAttribs = 0;
    std::vector<std::shared_ptr<VertexBuffer>> m_VertexBuffers;
    // At most one index buffer is held.
    std::shared_ptr<IndexBuffer> m_IndexBuffer;
    std::shared_ptr<detail::GLContext> m_Context;
};

}  // namespace renderer
