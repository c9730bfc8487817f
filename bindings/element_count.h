#pragma once

#include <cstddef>
#include <cstdint>

namespace bindings {

// The product of count extents (1 for none), modulo 2^64. Built for AVX2: call
// it only once the module has loaded, which it does on processors with AVX2 only.
std::uint64_t ProductOfExtents(std::int64_t const* extents, std::size_t count);

}  // namespace bindings
