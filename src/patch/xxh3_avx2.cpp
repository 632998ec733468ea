// Compiled with -mavx2 (see CMakeLists.txt); called only where the CPU has it.
#include "patch/xxh3_kernel.inc"

const bdf1::xxh3::Kernel bdf1::xxh3::kAvx2 = {Reset, Update, Digest, Oneshot};
