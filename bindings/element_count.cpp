// The only code of the module built for AVX2 (see CMakeLists.txt). It uses no
// inline function that other sources use too, so no AVX2 copy of one can be
// the copy the linker keeps for the whole module.
#include "element_count.h"

#include <immintrin.h>

namespace bindings {

// In a section of its own, so that a disassembly of the module tells where AVX2 code may be.
__attribute__((section("avx2"))) std::uint64_t ProductOfExtents(std::int64_t const* extents, std::size_t count) {
    __m256i products = _mm256_set1_epi64x(1);
    for (std::size_t first = 0; first < count; first += 4) {
        alignas(32) std::int64_t chunk[4] = {1, 1, 1, 1};
        for (std::size_t i = first; i < count && i < first + 4; ++i) chunk[i - first] = extents[i];
        __m256i factors = _mm256_load_si256(reinterpret_cast<__m256i const*>(chunk));
        // AVX2 multiplies 32-bit halves only: a*b = lo*lo + ((hi_a*lo_b + lo_a*hi_b) << 32) modulo 2^64.
        __m256i low = _mm256_mul_epu32(products, factors);
        __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(products, 32), factors),
                                         _mm256_mul_epu32(products, _mm256_srli_epi64(factors, 32)));
        products = _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), products);
    return lanes[0] * lanes[1] * lanes[2] * lanes[3];
}

}  // namespace bindings
