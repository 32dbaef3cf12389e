#pragma once
#include <string>
#include <vector>

#include "tests/support/run_tablica.h"

namespace testing_support {

// How the 32-bit Wine loader beside wine64 runs on this machine: natively,
// through the qemu-i386 handler of binfmt_misc, or not at all (a kernel
// without IA-32 emulation refuses it and no handler takes it).
enum class Runs32Bit { Natively, UnderQemu, Not };
Runs32Bit How32BitWineRuns(const std::string& wine64);

// The address space qemu gives a 32-bit process: 2 GB and 16 MB. Wine reserves
// all above 2 GB in 64 KB steps where qemu refuses its address hints, which
// over qemu's usual 4 GB costs about 70 s of CPU a run, here a few seconds.
// A 32-bit Windows program uses only the low 2 GB anyway.
inline const std::string QemuAddressSpace = "QEMU_RESERVED_VA=0x81000000";

// A run of a Windows exe by wine64 in the given prefix, quiet and without the
// Mono and Gecko installers; environment comes on top.
Invocation WineRun(const std::string& wine64, const std::string& prefix, const std::string& exe,
                   const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment);

}  // namespace testing_support
