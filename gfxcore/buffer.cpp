#include "renderer/buffer.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "gl_context.h"
#include "gl_storage.h"

namespace renderer {

namespace {

bool IsInteger(eElementType type) { return type >= eElementType::INT_1 && type <= eElementType::INT_4; }

char const* TypeName(eElementType type) {
    switch (type) {
        case eElementType::FLOAT_1: return "FLOAT_1";
        case eElementType::FLOAT_2: return "FLOAT_2";
        case eElementType::FLOAT_3: return "FLOAT_3";
        case eElementType::FLOAT_4: return "FLOAT_4";
        case eElementType::INT_1: return "INT_1";
        case eElementType::INT_2: return "INT_2";
        case eElementType::INT_3: return "INT_3";
        case eElementType::INT_4: return "INT_4";
    }
    return "UNKNOWN";
}

char const* UsageName(eBufferUsage usage) {
    switch (usage) {
        case eBufferUsage::STATIC: return "STATIC";
        case eBufferUsage::DYNAMIC: return "DYNAMIC";
    }
    return "UNKNOWN";
}

GLenum UsageHint(eBufferUsage usage) { return usage == eBufferUsage::DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW; }

// The largest vertex stride the context takes: GL 4.4 names its limit; before
// it, any stride that fits the signed parameter.
uint32_t MaxVertexStride(detail::GLContext const& context) {
    if (!context.HasVersion(4, 4)) return static_cast<uint32_t>(std::numeric_limits<GLsizei>::max());
    GLint max_stride = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIB_STRIDE, &max_stride);
    return static_cast<uint32_t>(max_stride);
}

// Throws std::invalid_argument unless every element of layout can be an
// attribute at the locations from first on, with the layout's stride.
void RequireAttributesFit(BufferLayout const& layout, uint32_t first, detail::GLContext const& context,
                          char const* call) {
    GLint max_attribs = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &max_attribs);
    size_t const wanted = first + layout.elements().size();
    if (wanted > static_cast<size_t>(max_attribs)) {
        throw std::invalid_argument(std::string(call) + ": " + std::to_string(layout.elements().size()) +
                                    " attributes after the " + std::to_string(first) +
                                    " already set exceed GL_MAX_VERTEX_ATTRIBS (" + std::to_string(max_attribs) +
                                    ")");
    }
    for (auto const& element : layout.elements()) {
        if (element.count < 1 || element.count > 4) {
            throw std::invalid_argument(std::string(call) + ": element \"" + element.name + "\" has " +
                                        std::to_string(element.count) + " components; an attribute has 1 to 4");
        }
    }
    if (layout.elements().empty()) return;
    uint32_t const max_stride = MaxVertexStride(context);
    if (layout.stride() > max_stride) {
        throw std::invalid_argument(std::string(call) + ": the layout's stride of " + std::to_string(layout.stride()) +
                                    " bytes exceeds the largest this context takes, " + std::to_string(max_stride));
    }
}

// Gives the buffer bound to target a storage of size bytes, filled from data
// when given; throws std::bad_alloc when GL has no memory for it.
void AllocateStorage(GLenum target, GLsizeiptr size, void const* data, eBufferUsage usage, char const* call) {
    detail::ClearGLErrors();
    glBufferData(target, size, data, UsageHint(usage));
    detail::RequireStorageAllocated(call, std::to_string(size) + " bytes");
}

// A new buffer name with its storage, bound to target; nothing is left behind
// when the storage cannot be had.
GLuint MakeBuffer(GLenum target, GLsizeiptr size, void const* data, eBufferUsage usage, char const* call) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(target, name);
    try {
        AllocateStorage(target, size, data, usage, call);
    } catch (...) {
        glDeleteBuffers(1, &name);
        throw;
    }
    return name;
}

// Replaces the storage of the buffer bound to GL_ARRAY_BUFFER, of current_size
// bytes, with one of size bytes. GL drops the old storage even when it has no
// memory for the new one: the old size is then allocated again (its contents
// are lost) before the error is thrown, so that the buffer stays usable.
void Reallocate(uint32_t& current_size, uint32_t size, float const* data, eBufferUsage usage, char const* call) {
    try {
        AllocateStorage(GL_ARRAY_BUFFER, size, data, usage, call);
    } catch (std::bad_alloc const&) {
        try {
            AllocateStorage(GL_ARRAY_BUFFER, current_size, nullptr, usage, call);
        } catch (std::bad_alloc const&) {
            current_size = 0;
        }
        throw;
    }
    current_size = size;
}

}  // namespace

unsigned int GetElementCount(eElementType const& type) {
    switch (type) {
        case eElementType::FLOAT_1: case eElementType::INT_1: return 1;
        case eElementType::FLOAT_2: case eElementType::INT_2: return 2;
        case eElementType::FLOAT_3: case eElementType::INT_3: return 3;
        case eElementType::FLOAT_4: case eElementType::INT_4: return 4;
    }
    throw std::invalid_argument("GetElementCount: unknown element type " + std::to_string(static_cast<int>(type)));
}

// Float and int components are both 4 bytes.
unsigned int GetElementSize(eElementType const& type) { return GetElementCount(type) * 4; }

std::string BufferElement::ToString() const {
    return "BufferElement(name=\"" + name + "\", type=" + TypeName(type) + ", count=" + std::to_string(count) +
           ", size=" + std::to_string(size) + ", offset=" + std::to_string(offset) +
           ", normalized=" + (normalized ? "true" : "false") + ")";
}

BufferLayout::BufferLayout(std::vector<BufferElement> elements) {
    m_Elements.reserve(elements.size());
    for (auto& element : elements) AddElement(std::move(element));
}

// Elements are packed in order: each starts where the previous one ends. The
// stride and the offsets are 32-bit: a sum past that is refused, not wrapped.
void BufferLayout::AddElement(BufferElement element) {
    if (element.size > std::numeric_limits<uint32_t>::max() - m_Stride) {
        throw std::overflow_error("BufferLayout::AddElement: element \"" + element.name + "\" of " +
                                  std::to_string(element.size) + " bytes after " + std::to_string(m_Stride) +
                                  " bytes makes a stride past 4294967295");
    }
    uint32_t const stride = m_Stride + element.size;
    element.offset = m_Stride;
    m_Elements.push_back(std::move(element));
    m_Stride = stride;
}

BufferElement& BufferLayout::GetElementByIndex(unsigned long index) {
    if (index >= m_Elements.size()) {
        throw std::out_of_range("BufferLayout: element index " + std::to_string(index) + " out of range (" +
                                std::to_string(m_Elements.size()) + " elements)");
    }
    return m_Elements[index];
}

size_t BufferLayout::num_elements() const { return m_Elements.size(); }

std::string BufferLayout::ToString() const {
    std::string text = "BufferLayout(stride=" + std::to_string(m_Stride) + ", elements=[";
    for (size_t i = 0; i < m_Elements.size(); ++i) {
        if (i > 0) text += ", ";
        text += m_Elements[i].ToString();
    }
    return text + "])";
}

VertexBuffer::VertexBuffer(BufferLayout layout, eBufferUsage const& usage, unsigned int size, float const* data)
    : m_Layout(std::move(layout)), m_Usage(usage) {
    m_Context = detail::RequireCurrentContext("VertexBuffer::VertexBuffer");
    m_OpenGLId = MakeBuffer(GL_ARRAY_BUFFER, size, data, m_Usage, "VertexBuffer::VertexBuffer");
    m_Size = size;
}

VertexBuffer::~VertexBuffer() { m_Context->Release(detail::GLNameKind::BUFFER, m_OpenGLId); }

void VertexBuffer::Bind() const {
    detail::RequireOwnContext(m_Context.get(), "VertexBuffer::Bind");
    glBindBuffer(GL_ARRAY_BUFFER, m_OpenGLId);
}

void VertexBuffer::Unbind() const {
    detail::RequireOwnContext(m_Context.get(), "VertexBuffer::Unbind");
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The contents are discarded: the buffer is reallocated at the new size.
void VertexBuffer::Resize(unsigned int size) {
    detail::RequireOwnContext(m_Context.get(), "VertexBuffer::Resize");
    glBindBuffer(GL_ARRAY_BUFFER, m_OpenGLId);
    Reallocate(m_Size, size, nullptr, m_Usage, "VertexBuffer::Resize");
}

// Data larger than the buffer reallocates it; smaller data replaces the start.
void VertexBuffer::UpdateData(unsigned int size, float const* data) {
    detail::RequireOwnContext(m_Context.get(), "VertexBuffer::UpdateData");
    glBindBuffer(GL_ARRAY_BUFFER, m_OpenGLId);
    if (size > m_Size) {
        Reallocate(m_Size, size, data, m_Usage, "VertexBuffer::UpdateData");
    } else {
        glBufferSubData(GL_ARRAY_BUFFER, 0, size, data);
    }
}

std::string VertexBuffer::ToString() const {
    return "VertexBuffer(opengl_id=" + std::to_string(m_OpenGLId) + ", size=" + std::to_string(m_Size) +
           ", usage=" + UsageName(m_Usage) + ", layout=" + m_Layout.ToString() + ")";
}

// Uploaded through the copy-write target: binding the element target here would
// attach the buffer to whichever vertex array happens to be bound.
IndexBuffer::IndexBuffer(eBufferUsage usage, unsigned int count, unsigned int const* data) : m_Usage(usage) {
    m_Context = detail::RequireCurrentContext("IndexBuffer::IndexBuffer");
    m_OpenGLId = MakeBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(count) * sizeof(unsigned int), data,
                            m_Usage, "IndexBuffer::IndexBuffer");
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    m_Count = count;
}

IndexBuffer::~IndexBuffer() { m_Context->Release(detail::GLNameKind::BUFFER, m_OpenGLId); }

void IndexBuffer::Bind() const {
    detail::RequireOwnContext(m_Context.get(), "IndexBuffer::Bind");
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_OpenGLId);
}

void IndexBuffer::Unbind() const {
    detail::RequireOwnContext(m_Context.get(), "IndexBuffer::Unbind");
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

std::string IndexBuffer::ToString() const {
    return "IndexBuffer(opengl_id=" + std::to_string(m_OpenGLId) + ", count=" + std::to_string(m_Count) +
           ", usage=" + UsageName(m_Usage) + ")";
}

VertexArray::VertexArray() {
    m_Context = detail::RequireCurrentContext("VertexArray::VertexArray");
    glGenVertexArrays(1, &m_OpenGLId);
}

VertexArray::~VertexArray() { m_Context->Release(detail::GLNameKind::VERTEX_ARRAY, m_OpenGLId); }

// One attribute per layout element, at the locations after those already set.
// The whole layout is checked first, so that a refused buffer leaves the array
// as it was: GL would set the attributes before the bad one and only flag an error.
void VertexArray::AddVertexBuffer(std::shared_ptr<VertexBuffer> buffer, bool is_instanced) {
    constexpr char call[] = "VertexArray::AddVertexBuffer";
    detail::RequireOwnContext(m_Context.get(), call);
    if (!buffer) throw std::invalid_argument(std::string(call) + ": no vertex buffer given");
    detail::RequireOwnContext(buffer->m_Context.get(), call, "the vertex buffer");
    BufferLayout const& layout = buffer->m_Layout;
    RequireAttributesFit(layout, m_NumAttribs, *m_Context, call);
    glBindVertexArray(m_OpenGLId);
    glBindBuffer(GL_ARRAY_BUFFER, buffer->m_OpenGLId);
    for (auto const& element : layout.elements()) {
        auto const* offset = reinterpret_cast<void const*>(static_cast<uintptr_t>(element.offset));
        auto components = static_cast<GLint>(element.count);
        glEnableVertexAttribArray(m_NumAttribs);
        if (IsInteger(element.type)) {
            glVertexAttribIPointer(m_NumAttribs, components, GL_INT, layout.stride(), offset);
        } else {
            glVertexAttribPointer(m_NumAttribs, components, GL_FLOAT, element.normalized ? GL_TRUE : GL_FALSE,
                                  layout.stride(), offset);
        }
        if (is_instanced) glVertexAttribDivisor(m_NumAttribs, 1);
        ++m_NumAttribs;
    }
    m_VertexBuffers.push_back(std::move(buffer));
}

void VertexArray::SetIndexBuffer(std::shared_ptr<IndexBuffer> buffer) {
    constexpr char call[] = "VertexArray::SetIndexBuffer";
    detail::RequireOwnContext(m_Context.get(), call);
    if (!buffer) throw std::invalid_argument(std::string(call) + ": no index buffer given");
    detail::RequireOwnContext(buffer->m_Context.get(), call, "the index buffer");
    glBindVertexArray(m_OpenGLId);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->m_OpenGLId);
    m_IndexBuffer = std::move(buffer);
}

void VertexArray::Bind() const {
    detail::RequireOwnContext(m_Context.get(), "VertexArray::Bind");
    glBindVertexArray(m_OpenGLId);
}

void VertexArray::Unbind() const {
    detail::RequireOwnContext(m_Context.get(), "VertexArray::Unbind");
    glBindVertexArray(0);
}

std::string VertexArray::ToString() const {
    return "VertexArray(opengl_id=" + std::to_string(m_OpenGLId) + ", num_attribs=" + std::to_string(m_NumAttribs) +
           ", num_buffers=" + std::to_string(num_buffers()) +
           ", index_buffer=" + (m_IndexBuffer ? m_IndexBuffer->ToString() : std::string("none")) + ")";
}

}  // namespace renderer
