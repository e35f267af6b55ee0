#pragma once
// Marks a node's block loop to be compiled twice, for the x86-64 baseline and for processors with
// AVX2 and FMA; the loader picks the one this processor runs (once, when the library loads). Only
// non-virtual functions can carry it: a node's process() calls such a function. Sanitizer builds keep
// one version: the loader runs the picking code before the sanitizer's runtime is ready.
// ELEM_WIDE_VECTOR_CLONES adds a third, for AVX-512: for loops over eight doubles at a time.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
#define ELEM_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#define ELEM_WIDE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ELEM_VECTOR_CLONES
#define ELEM_WIDE_VECTOR_CLONES
#endif
