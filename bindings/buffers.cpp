/*
 * Exposes vertex layouts, element types, vertex and index buffers and vertex arrays to Python.
 * Array arguments arrive as InputArray, which has already converted them to the needed element
 * type. Each wrapper then sizes the array with CountFor32BitCall before anything is copied, and
 * takes an ElementView that stays alive for the one library call. A layout can be built from
 * nested Python lists through LayoutFromList. VertexBuffer and IndexBuffer are held by shared_ptr
 * holders, while BufferLayout and VertexArray keep pybind11's default holder.
 */
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "areas.h"
#include "numpy_conversions.h"
#include "renderer/buffer.h"
#include "repr.h"
#include "call_guards.h"

namespace py = pybind11;
using bindings::InputArray;
using renderer::BufferElement;
using renderer::BufferLayout;
using renderer::eBufferUsage;
using renderer::eElementType;
using renderer::IndexBuffer;
using renderer::VertexArray;
using renderer::VertexBuffer;

namespace {

// Each item is a [name, ElementType, bool] list; items are checked one by one,
// and the first bad one stops the build before the layout is made.
BufferLayout* LayoutFromList(py::list const& items) {
    // Elements are gathered first and the layout is made once from the whole list, so a bad item
    // raises before any layout exists.
    std::vector<BufferElement> elements;
    for (py::handle item : items) {
        if (!py::isinstance<py::list>(item)) {
            throw std::runtime_error("BufferLayout >>> must pass a list of buffer elements to constructor");
        }
        auto entries = py::reinterpret_borrow<py::list>(item);
        if (entries.size() != 3) {
            throw std::runtime_error("BufferLayout >>> elements from list must contain 3 parameters");
        }
        // The exact-type test on the third entry refuses integers, so 0 or 1 cannot stand in for
        // the normalized flag.
        if (!py::isinstance<py::str>(entries[0]) || !py::isinstance<eElementType>(entries[1]) ||
            Py_TYPE(entries[2].ptr()) != &PyBool_Type) {
            throw std::runtime_error("BufferLayout >>> elements from list must contain types (str,eElementType,bool)");
        }
        // Items taken out of the list bypass the dispatched argument checks, so an ElementType
        // instance that was never built raises TypeError here, before the cast reads it.
        bindings::RequireBuilt(entries[1]);
        // The name is kept in a std::string so that the c_str pointer stays valid while the
        // element is constructed from it.
        std::string name = py::reinterpret_borrow<py::str>(entries[0]);
        // Identity with Py_True is enough here, because the entry has just been checked to be a
        // bool.
        elements.emplace_back(name.c_str(), entries[1].cast<eElementType>(), entries[2].ptr() == Py_True);
    }
    // pybind11 takes ownership of the pointer this factory returns.
    return new BufferLayout(elements);
}

std::unique_ptr<VertexBuffer> MakeVertexBuffer(BufferLayout const& layout, eBufferUsage const& usage,
                                               InputArray<float> const& data) {
    // The byte count is the element count times sizeof(float). For example, a (1000, 3) array
    // gives 3000 elements and 12000 bytes. Arrays of more than 1073741823 elements raise
    // OverflowError instead of wrapping.
    unsigned int bytes = bindings::CountFor32BitCall<float>(data, sizeof(float), "VertexBuffer");
    bindings::ElementView<float> view(data);
    return std::make_unique<VertexBuffer>(layout, usage, bytes, view.data());
}

void UpdateVertexData(VertexBuffer& buffer, InputArray<float> const& data) {
    // This uses the same byte sizing and contiguous view as construction, so a non-contiguous or
    // strided array is copied once before the update.
    unsigned int bytes = bindings::CountFor32BitCall<float>(data, sizeof(float), "VertexBuffer.UpdateData");
    bindings::ElementView<float> view(data);
    buffer.UpdateData(bytes, view.data());
}

std::unique_ptr<IndexBuffer> MakeIndexBuffer(eBufferUsage usage, InputArray<unsigned int> const& data) {
    // The unit size is 1, so this count is indices rather than bytes: six indices for two
    // triangles gives a count of 6.
    unsigned int count = bindings::CountFor32BitCall<unsigned int>(data, 1, "IndexBuffer");
    bindings::ElementView<unsigned int> view(data);
    return std::make_unique<IndexBuffer>(usage, count, view.data());
}

}  // namespace

void DefineBuffers(py::module_& m) {
    py::enum_<eElementType>(m, "ElementType")
        .value("FLOAT_1", eElementType::FLOAT_1)
        .value("FLOAT_2", eElementType::FLOAT_2)
        .value("FLOAT_3", eElementType::FLOAT_3)
        .value("FLOAT_4", eElementType::FLOAT_4)
        .value("INT_1", eElementType::INT_1)
        .value("INT_2", eElementType::INT_2)
        .value("INT_3", eElementType::INT_3)
        .value("INT_4", eElementType::INT_4);

    py::class_<BufferElement>(m, "BufferElement")
        .def(py::init<>())
        .def(py::init<char const*, eElementType, bool>())
        .def_readwrite("name", &BufferElement::name)
        .def_readwrite("type", &BufferElement::type)
        .def_readwrite("count", &BufferElement::count)
        .def_readwrite("size", &BufferElement::size)
        .def_readwrite("offset", &BufferElement::offset)
        .def_readwrite("normalized", &BufferElement::normalized)
        .def("__repr__", &bindings::LibraryText<BufferElement>);

    // __len__ and __getitem__ reuse num_elements and GetElementByIndex. The copy policy hands
    // Python its own element, so editing it leaves the layout unchanged.
    py::class_<BufferLayout>(m, "BufferLayout")
        .def(py::init<>())
        .def(py::init(&LayoutFromList))
        .def("AddElement", &BufferLayout::AddElement)
        .def("GetElementByIndex", &BufferLayout::GetElementByIndex, py::return_value_policy::copy)
        .def_property_readonly("num_elements", &BufferLayout::num_elements)
        .def_property_readonly("stride", &BufferLayout::stride)
        .def("__len__", &BufferLayout::num_elements)
        .def("__getitem__", &BufferLayout::GetElementByIndex, py::return_value_policy::copy)
        .def("__repr__", &bindings::LibraryText<BufferLayout>);

    py::enum_<eBufferUsage>(m, "BufferUsage")
        .value("STATIC", eBufferUsage::STATIC)
        .value("DYNAMIC", eBufferUsage::DYNAMIC);

    // A shared_ptr holder lets Python and C++ code hold the same buffer.
    py::class_<VertexBuffer, std::shared_ptr<VertexBuffer>>(m, "VertexBuffer")
        .def(py::init(&MakeVertexBuffer))
        .def("Bind", &VertexBuffer::Bind)
        .def("Unbind", &VertexBuffer::Unbind)
        .def("Resize", &VertexBuffer::Resize, py::arg("buffer_size"))
        .def("UpdateData", &UpdateVertexData)
        .def_property_readonly("layout", &VertexBuffer::layout)
        .def_property_readonly("size", &VertexBuffer::size)
        .def_property_readonly("usage", &VertexBuffer::usage)
        .def_property_readonly("opengl_id", &VertexBuffer::opengl_id)
        .def("__repr__", &bindings::LibraryText<VertexBuffer>);

    py::class_<IndexBuffer, std::shared_ptr<IndexBuffer>>(m, "IndexBuffer")
        .def(py::init(&MakeIndexBuffer))
        .def("Bind", &IndexBuffer::Bind)
        .def("Unbind", &IndexBuffer::Unbind)
        .def_property_readonly("count", &IndexBuffer::count)
        .def_property_readonly("opengl_id", &IndexBuffer::opengl_id)
        .def("__repr__", &bindings::LibraryText<IndexBuffer>);

    // AddVertexBuffer can be called with the buffer alone, because is_instanced defaults to false.
    py::class_<VertexArray>(m, "VertexArray")
        .def(py::init<>())
        .def("AddVertexBuffer", &VertexArray::AddVertexBuffer, py::arg("buffer"), py::arg("is_instanced") = false)
        .def("SetIndexBuffer", &VertexArray::SetIndexBuffer)
        .def("Bind", &VertexArray::Bind)
        .def("Unbind", &VertexArray::Unbind)
        .def_property_readonly("opengl_id", &VertexArray::opengl_id)
        .def_property_readonly("num_attribs", &VertexArray::num_attribs)
        .def_property_readonly("num_buffers", &VertexArray::num_buffers)
        .def("__repr__", &bindings::LibraryText<VertexArray>);
}
