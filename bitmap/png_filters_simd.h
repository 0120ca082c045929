// The row filter over vectors of bytes, written once for the instruction sets that the files
// including it are compiled for (V: the vector type with its operations). Every name here has
// internal linkage, so that each such file keeps its own code.
#pragma once

#include "bitmap/png_filters_span.h"

namespace ar2bmp::detail {
namespace {

// |a - b| of unsigned bytes.
template <class V> typename V::vec distance(typename V::vec a, typename V::vec b) {
    return V::either(V::minus_at_zero(a, b), V::minus_at_zero(b, a));
}

// All ones in the bytes where a <= b, unsigned.
template <class V> typename V::vec at_most(typename V::vec a, typename V::vec b) {
    return V::equal(V::least(a, b), a);
}

// The Paeth predictor of each byte: of left, up and up-left, the nearest to
// left + up - up_left, ties going to left, then up. Its distances from left, up and up-left
// are |up - up_left|, |left - up_left| and |left + up - 2 up_left|; the last is the sum of the
// first two where left and up lie on the same side of up_left, else their difference. The sum
// saturates at 255, which changes no comparison: a sum above 255 exceeds both of its terms.
template <class V>
typename V::vec paeth(typename V::vec left, typename V::vec up, typename V::vec up_left) {
    using vec = typename V::vec;
    vec to_left = distance<V>(up, up_left);
    vec to_up = distance<V>(left, up_left);
    vec sides_differ = V::differ(at_most<V>(up_left, left), at_most<V>(up_left, up));
    vec to_up_left =
        V::select(sides_differ, distance<V>(to_left, to_up), V::plus_at_255(to_left, to_up));
    vec take_left = V::both(at_most<V>(to_left, to_up), at_most<V>(to_left, to_up_left));
    return V::select(take_left, left, V::select(at_most<V>(to_up, to_up_left), up, up_left));
}

// A span's work in progress: where the three forms go, and the sums of their magnitudes and
// of the row's own in the lanes of vectors. Local to the span, so that the stores of bytes
// cannot reach it and it stays in registers.
template <class V> struct span_forms {
    std::uint8_t *sub, *up, *paeth;
    typename V::vec none_sum = V::zero(), sub_sum = V::zero(), up_sum = V::zero(),
                    paeth_sum = V::zero();
};

// The forms of the vector of bytes at row + x, x at least bpp; the sums take the bytes in
// the lanes where counted is all ones.
template <class V>
void filter_vector(const std::uint8_t *row, const std::uint8_t *prior, std::size_t bpp,
                   std::size_t x, typename V::vec counted, span_forms<V> &forms) {
    using vec = typename V::vec;
    vec here = V::load(row + x);
    vec above = V::load(prior + x);
    vec left = V::load(row + x - bpp);
    vec above_left = V::load(prior + x - bpp);
    vec by_left = V::minus(here, left);
    vec by_above = V::minus(here, above);
    vec by_paeth = V::minus(here, paeth<V>(left, above, above_left));
    V::store(forms.sub + x, by_left);
    V::store(forms.up + x, by_above);
    V::store(forms.paeth + x, by_paeth);
    forms.none_sum = V::add_magnitudes(forms.none_sum, V::both(counted, here));
    forms.sub_sum = V::add_magnitudes(forms.sub_sum, V::both(counted, by_left));
    forms.up_sum = V::add_magnitudes(forms.up_sum, V::both(counted, by_above));
    forms.paeth_sum = V::add_magnitudes(forms.paeth_sum, V::both(counted, by_paeth));
}

template <class V>
std::size_t filter_span(const std::uint8_t *row, const std::uint8_t *prior, std::size_t bpp,
                        std::size_t begin, std::size_t size, row_forms &out) {
    span_forms<V> forms{out.bytes[1], out.bytes[2], out.bytes[4]};
    std::size_t x = begin;
    for (; x + V::width <= size; x += V::width)
        filter_vector<V>(row, prior, bpp, x, V::lanes_from(0), forms);
    // The bytes left, fewer than a vector: the last vector of the row, which overlaps bytes
    // already done; they are stored again alike and not counted again.
    if (x < size && size - bpp >= V::width) {
        std::size_t last = size - V::width;
        filter_vector<V>(row, prior, bpp, last, V::lanes_from(x - last), forms);
        x = size;
    }
    out.cost[0] += V::total(forms.none_sum);
    out.cost[1] += V::total(forms.sub_sum);
    out.cost[2] += V::total(forms.up_sum);
    out.cost[4] += V::total(forms.paeth_sum);
    return x;
}

} // namespace
} // namespace ar2bmp::detail
