// What the processor offers the draw kernels, read once with cpuid.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define TIDEWELL_X86_64 1
#else
#define TIDEWELL_X86_64 0
#endif

namespace tidewell::planning {

struct CpuFeatures {
  bool sse2 = false;
  bool avx2 = false;       // and the operating system saves the 256-bit registers
  bool bmi2 = false;
  bool slow_pext = false;  // AMD family 17h (Zen 1, Zen 2) and Hygon 18h: pext in microcode
};

const CpuFeatures& cpu_features();

}  // namespace tidewell::planning
