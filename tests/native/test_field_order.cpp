// Checks the declared order of the fields that the Python bindings read: they
// come first, in the order the bindings rely on, and the library's own members
// after them. Most are private; names used in an explicit instantiation are not
// access-checked, so a member pointer to each is taken through one.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "renderer/buffer.h"
#include "renderer/shader.h"
#include "renderer/texture.h"
#include "renderer/window.h"

namespace {

using namespace renderer;

// The instantiation of Expose for a tag defines the tag's PointerOf, found by
// argument-dependent lookup, to return the member pointer.
template <typename Tag, typename Tag::Pointer member>
struct Expose {
    // Only the instantiation with a real member pointer defines this friend; the tag's own
    // declaration alone would leave PointerOf undefined.
    friend typename Tag::Pointer PointerOf(Tag) { return member; }
};

// Declares a tag whose Pointer points to Class's member of type Type, and declares its PointerOf
// friend so lookup on the tag finds it. It then explicitly instantiates Expose with
// &Class::member; the Type given must match the member's declared type exactly, or the
// instantiation fails to compile.
#define EXPOSE(Tag, Class, Type, member)      \
    struct Tag {                              \
        using Pointer = Type Class::*;        \
        friend Pointer PointerOf(Tag);        \
    };                                        \
    template struct Expose<Tag, &Class::member>

using ContextRecord = std::shared_ptr<detail::GLContext>;

// One tag per field: the vertex buffer's four fields read by the bindings, then its context
// member.
EXPOSE(VertexBufferLayout, VertexBuffer, BufferLayout, m_Layout);
EXPOSE(VertexBufferUsage, VertexBuffer, eBufferUsage, m_Usage);
EXPOSE(VertexBufferId, VertexBuffer, uint32_t, m_OpenGLId);
EXPOSE(VertexBufferSize, VertexBuffer, uint32_t, m_Size);
EXPOSE(VertexBufferContext, VertexBuffer, ContextRecord, m_Context);

EXPOSE(IndexBufferUsage, IndexBuffer, eBufferUsage, m_Usage);
EXPOSE(IndexBufferId, IndexBuffer, uint32_t, m_OpenGLId);
EXPOSE(IndexBufferCount, IndexBuffer, uint32_t, m_Count);
EXPOSE(IndexBufferContext, IndexBuffer, ContextRecord, m_Context);

EXPOSE(VertexArrayId, VertexArray, uint32_t, m_OpenGLId);
EXPOSE(VertexArrayAttribs, VertexArray, uint32_t, m_NumAttribs);
EXPOSE(VertexArrayBuffers, VertexArray, std::vector<std::shared_ptr<VertexBuffer>>, m_VertexBuffers);
EXPOSE(VertexArrayIndexBuffer, VertexArray, std::shared_ptr<IndexBuffer>, m_IndexBuffer);
EXPOSE(VertexArrayContext, VertexArray, ContextRecord, m_Context);

EXPOSE(TextureId, Texture, uint32_t, m_OpenGLId);
EXPOSE(TextureBorder, Texture, math::Vector4<float>, m_BorderColor);
EXPOSE(TextureFormat, Texture, eTextureIntFormat, m_InternalFormat);
EXPOSE(TextureMin, Texture, eTextureFilter, m_MinFilter);
EXPOSE(TextureMag, Texture, eTextureFilter, m_MagFilter);
EXPOSE(TextureWrapU, Texture, eTextureWrap, m_WrapModeU);
EXPOSE(TextureWrapV, Texture, eTextureWrap, m_WrapModeV);
EXPOSE(TextureImage, Texture, std::shared_ptr<TextureData>, m_Data);
EXPOSE(TextureContext, Texture, ContextRecord, m_Context);

EXPOSE(DataWidth, TextureData, int, m_Width);
EXPOSE(DataHeight, TextureData, int, m_Height);
EXPOSE(DataChannels, TextureData, int, m_Channels);
EXPOSE(DataStorage, TextureData, eStorageType, m_Storage);
EXPOSE(DataFormat, TextureData, eTextureFormat, m_Format);
EXPOSE(DataPath, TextureData, std::string, m_ImagePath);
EXPOSE(DataPixels, TextureData, unsigned char*, m_Pixels);

// Each check that fails adds one; main returns 1 if any did.
int failures = 0;

template <typename Class, typename Type>
std::ptrdiff_t OffsetOf(Class const& object, Type Class::*member) {
    // Gives the byte distance from the object's start to the member, through char pointers;
    // offsets are compared only within one object.
    return reinterpret_cast<char const*>(&(object.*member)) - reinterpret_cast<char const*>(&object);
}

template <typename Tag, typename Class>
std::ptrdiff_t OffsetOf(Class const& object) {
    // PointerOf(Tag{}) is found by argument-dependent lookup on the tag and yields the member
    // pointer made by the Expose instantiation.
    return OffsetOf(object, PointerOf(Tag{}));
}

// listed: the offsets of the fields the bindings read, in their order; own:
// the offsets of the library's members, which must all follow them.
void ExpectOrder(char const* what, std::vector<std::ptrdiff_t> const& listed, std::vector<std::ptrdiff_t> const& own) {
    // listed must not be empty, since front() and back() are read without a check.
    if (listed.front() != 0) {
        std::printf("%s: the first field is at offset %td, not 0\n", what, listed.front());
        ++failures;
    }
    // Offsets must rise strictly, so two fields at one offset also count as out of order.
    for (std::size_t i = 1; i < listed.size(); ++i) {
        if (listed[i] <= listed[i - 1]) {
            std::printf("%s: field %zu (offset %td) does not follow field %zu (offset %td)\n", what, i, listed[i],
                        i - 1, listed[i - 1]);
            ++failures;
        }
    }
    // Each offset in own must lie past the last listed field; an empty own checks nothing here.
    for (std::ptrdiff_t offset : own) {
        if (offset <= listed.back()) {
            std::printf("%s: a member of the library's own, at offset %td, comes before the last field (%td)\n",
                        what, offset, listed.back());
            ++failures;
        }
    }
}

}  // namespace

int main() {
    // Declared first, so it is destroyed last, after every GL object made below.
    Window window(8, 8, eWindowBackend::TYPE_EGL);
    float const vertices[] = {0.0f, 1.0f};
    unsigned int const indices[] = {0, 1};
    unsigned char const pixels[] = {1, 2, 3, 4};

    // One float element; sizeof vertices is 8 bytes, two floats.
    VertexBuffer vertex_buffer(BufferLayout({BufferElement("x", eElementType::FLOAT_1, false)}), eBufferUsage::STATIC,
                               sizeof vertices, vertices);
    ExpectOrder("VertexBuffer",
                {OffsetOf<VertexBufferLayout>(vertex_buffer), OffsetOf<VertexBufferUsage>(vertex_buffer),
                 OffsetOf<VertexBufferId>(vertex_buffer), OffsetOf<VertexBufferSize>(vertex_buffer)},
                {OffsetOf<VertexBufferContext>(vertex_buffer)});

    // The count 2 matches the two entries of indices.
    IndexBuffer index_buffer(eBufferUsage::STATIC, 2, indices);
    ExpectOrder("IndexBuffer",
                {OffsetOf<IndexBufferUsage>(index_buffer), OffsetOf<IndexBufferId>(index_buffer),
                 OffsetOf<IndexBufferCount>(index_buffer)},
                {OffsetOf<IndexBufferContext>(index_buffer)});

    // Made empty, with no buffers attached; the offsets of its members are still fixed by its
    // type.
    VertexArray vertex_array;
    ExpectOrder("VertexArray",
                {OffsetOf<VertexArrayId>(vertex_array), OffsetOf<VertexArrayAttribs>(vertex_array),
                 OffsetOf<VertexArrayBuffers>(vertex_array)},
                {OffsetOf<VertexArrayIndexBuffer>(vertex_array), OffsetOf<VertexArrayContext>(vertex_array)});

    // A 1 by 1 image with 4 channels, taking the 4 bytes of pixels. own is empty because
    // TextureData declares no members besides the seven listed.
    auto image = std::make_shared<TextureData>(1, 1, 4, pixels);
    ExpectOrder("TextureData",
                {OffsetOf<DataWidth>(*image), OffsetOf<DataHeight>(*image), OffsetOf<DataChannels>(*image),
                 OffsetOf<DataStorage>(*image), OffsetOf<DataFormat>(*image), OffsetOf<DataPath>(*image),
                 OffsetOf<DataPixels>(*image)},
                {});

    // Shares the image; TextureContext is the one member expected after the eight listed fields.
    Texture texture(image);
    ExpectOrder("Texture",
                {OffsetOf<TextureId>(texture), OffsetOf<TextureBorder>(texture), OffsetOf<TextureFormat>(texture),
                 OffsetOf<TextureMin>(texture), OffsetOf<TextureMag>(texture), OffsetOf<TextureWrapU>(texture),
                 OffsetOf<TextureWrapV>(texture), OffsetOf<TextureImage>(texture)},
                {OffsetOf<TextureContext>(texture)});

    // Between and after the public fields lie the library's own members.
    Program program("p", "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                    "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    // Plain member pointers suffice because these fields are public. With own empty, only the
    // first field's zero offset and the rising order are checked.
    ExpectOrder("Program",
                {OffsetOf(program, &Program::name), OffsetOf(program, &Program::opengl_id),
                 OffsetOf(program, &Program::linked), OffsetOf(program, &Program::num_shaders)},
                {});

    // The exit status is 0 when no check failed, 1 otherwise.
    if (failures == 0) std::printf("field order: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
