// Compiled with -mavx2 (see CMakeLists.txt); called only where the CPU has it.
#include "patch/xxh3_kernel.inc"

const patch::xxh3::Kernel patch::xxh3::kAvx2 = {Reset, Update, Digest, Oneshot};
