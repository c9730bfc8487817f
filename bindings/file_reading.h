#pragma once

// Reading and decoding a file touch no Python object and may take long, so the
// interpreter lock is released meanwhile and other threads run. Arguments are
// converted before; the result reaches Python, and any GL call is made in this
// thread's context, only once the lock is held again.
#include <pybind11/pybind11.h>

namespace bindings {

template <typename Read>
auto WithoutInterpreterLock(Read&& read) {
    pybind11::gil_scoped_release released;
    return read();
}

}  // namespace bindings
