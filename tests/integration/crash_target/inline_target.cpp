// A program that logs through liblog and then crashes inside code inlined
// two levels deep, built with optimisation and debug information: the
// crash's one address stands for three functions, each on its own line.
//
//   inline_target LOG_ROOT
#include <stdio.h>

#include "vostel/log.h"

namespace inlinesite {

volatile int g_count = 0;

// The fault is the point, so the undefined-behaviour checker stays out.
__attribute__((always_inline, no_sanitize("undefined"))) inline void Store(volatile int* target,
                                                                          int value) {
  g_count = g_count + 1;
  *target = value;  // INLINE: fault
}

__attribute__((always_inline)) inline void Forward(volatile int* target, int value) {
  Store(target, value + 1);  // INLINE: call of Store
  g_count = g_count + 2;
}

__attribute__((noinline)) void Outer(volatile int* target) {
  Forward(target, 41);  // INLINE: call of Forward
  g_count = g_count + 3;
}

}  // namespace inlinesite

namespace {
volatile int* volatile g_null = nullptr;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: inline_target LOG_ROOT\n");
    return 2;
  }
  if (vostelLogInit(argv[1], false) != 0) return 3;
  vostelLogWrite(0, 5, "target", "about to crash in inlined code");
  inlinesite::Outer(g_null);
  return 99;  // not reached
}
