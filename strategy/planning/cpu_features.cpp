/*
 * Asks the processor which instructions the draw code may use. detect() starts with every flag
 * false and turns on what it can confirm, and cpu_features() runs it on the first call and then
 * returns the same object. Off x86-64 all flags stay false.
 */
#include "planning/cpu_features.h"

#include <cstring>

#if TIDEWELL_X86_64
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace tidewell::planning {

namespace {

#if TIDEWELL_X86_64
struct Registers {
  unsigned eax, ebx, ecx, edx;
};

Registers cpuid(unsigned leaf, unsigned subleaf) {
#if defined(_MSC_VER)
  int r[4];
  __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
  return {static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]), static_cast<unsigned>(r[2]),
          static_cast<unsigned>(r[3])};
#else
  Registers r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
#endif
}

// XCR0: which register states the operating system saves on a switch.
unsigned long long xcr0() {
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  unsigned eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
#endif
}

CpuFeatures detect() {
  CpuFeatures f;
  f.sse2 = true;  // part of x86-64
  const Registers id = cpuid(0, 0);
  char vendor[13] = {};
  // The vendor text comes in the order ebx, edx, ecx; the 13th byte stays zero and ends the string
  // for strcmp.
  std::memcpy(vendor, &id.ebx, 4);
  std::memcpy(vendor + 4, &id.edx, 4);
  std::memcpy(vendor + 8, &id.ecx, 4);
  // Leaf 0 returns the highest basic leaf in eax; below 7 the leaf read further down does not
  // exist.
  if (id.eax < 7) return f;
  const Registers one = cpuid(1, 0);
  const Registers seven = cpuid(7, 0);
  const bool osxsave = (one.ecx >> 27) & 1u;
  const bool avx = (one.ecx >> 28) & 1u;
  // xgetbv faults unless OSXSAVE is set, so that test must come first. Mask 0x6 asks for both the
  // SSE and the AVX state.
  const bool ymm_saved = osxsave && (xcr0() & 0x6) == 0x6;
  f.avx2 = avx && ymm_saved && ((seven.ebx >> 5) & 1u);
  f.bmi2 = (seven.ebx >> 8) & 1u;
  unsigned family = (one.eax >> 8) & 0xfu;
  // The extended family counts only when the base field is 0xf: 0xf + 0x8 gives 0x17.
  if (family == 0xf) family += (one.eax >> 20) & 0xffu;
  const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0 || std::strcmp(vendor, "HygonGenuine") == 0;
  f.slow_pext = amd && (family == 0x17 || family == 0x18);
  return f;
}
#else
CpuFeatures detect() { return {}; }
#endif

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace tidewell::planning
