// Included by every file that does word arithmetic: it refuses to compile
// where a double operation would not be exactly one IEEE 754 double rounding.
//
// Two things break that on common compilers. x87 extended precision (32-bit
// x86 without SSE2) keeps 64-bit mantissas between operations, which the
// C library reports as FLT_EVAL_METHOD 2. Contraction fuses a product and the
// following subtraction into one multiply-add without rounding the product.
// The build (cmake/QvCompileOptions.cmake) sets -ffp-contract=off, and SSE2
// arithmetic on 32-bit x86, and says so with QV_IEEE_DOUBLE; a build that
// compiles these files in any other way fails here instead of computing
// words that are off by one.
#ifndef QV_BOARD_IEEE_DOUBLE_H
#define QV_BOARD_IEEE_DOUBLE_H

#include <cfloat>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "double arithmetic is not plain IEEE double here (FLT_EVAL_METHOD is not 0, e.g. x87 extended precision): build with SSE2 arithmetic (-msse2 -mfpmath=sse)"
#endif

#if defined(__FAST_MATH__)
#error "fast math reorders and contracts double arithmetic: build without -ffast-math"
#endif

#if !defined(_MSC_VER) && !defined(QV_IEEE_DOUBLE)
#error \
    "contraction into fused multiply-adds must be off for the word arithmetic: build with -ffp-contract=off (the project's qv_options target does, and defines QV_IEEE_DOUBLE)"
#endif

#if defined(__clang__)
// Also off in the source itself, whatever the flags.
#pragma clang fp contract(off)
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#endif  // QV_BOARD_IEEE_DOUBLE_H
